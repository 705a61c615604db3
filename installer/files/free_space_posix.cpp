#include "installer/files/free_space.h"

#include <sys/statvfs.h>

namespace velmora {

std::optional<std::uint64_t> free_space(const InstallFolder& folder)
{
    struct statvfs info {};
    if (::fstatvfs(static_cast<int>(folder.native_root()), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace velmora
