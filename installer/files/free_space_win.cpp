/*
 * Asks Windows by the root's path, not its open handle, how many bytes the calling user may still
 * write.
 */
#include "installer/files/free_space.h"

#include <windows.h>

namespace velmora {

std::optional<std::uint64_t> free_space(const InstallFolder& folder)
{
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.root().c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace velmora
