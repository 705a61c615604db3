#include "installer/files/free_space.h"

#include <sys/statvfs.h>

namespace velmora {

std::optional<std::uint64_t> free_space(const InstallFolder& folder)
{
    struct statvfs info {};
    // Some network and FUSE file systems report no sizes at all: that is "cannot tell", not "full".
    if (::fstatvfs(static_cast<int>(folder.native_root()), &info) != 0 || info.f_blocks == 0 || info.f_frsize == 0)
        return std::nullopt;
    const auto blocks = static_cast<std::uint64_t>(info.f_bavail);
    const auto size = static_cast<std::uint64_t>(info.f_frsize);
    return blocks > UINT64_MAX / size ? UINT64_MAX : blocks * size;
}

}  // namespace velmora
