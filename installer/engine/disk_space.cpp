#include "installer/engine/disk_space.h"

#include "installer/files/free_space.h"

namespace velmora {

std::optional<std::string> lacking_room(const InstallFolder& folder, std::uint64_t need, const std::string& name)
{
    const auto free = free_space(folder);
    if (!free || *free >= need)
        return std::nullopt;
    constexpr std::uint64_t megabyte = 1024 * 1024;
    // Needed rounds up and free rounds down, so the two never read as equal when short.
    const std::uint64_t need_mb = need / megabyte + (need % megabyte != 0 ? 1 : 0);
    return "Not enough disk space for " + name + ": " + std::to_string(need_mb) + " MB needed, "
           + std::to_string(*free / megabyte) + " MB free.";
}

}  // namespace velmora
