#include "installer/engine/disk_space.h"

#include "installer/files/free_space.h"

#include <algorithm>

namespace velmora {

std::optional<Failure> lacking_room(const InstallFolder& folder, std::uint64_t need, const std::string& name,
                                    std::uint64_t reserve)
{
    const auto free = free_space(folder);
    if (!free || (*free >= need && *free - need >= reserve))
        return std::nullopt;
    constexpr std::uint64_t megabyte = 1024 * 1024;
    // Needed rounds up and free rounds down, so the two never read as equal when short.
    const auto rounded_up = [](std::uint64_t bytes) { return bytes / megabyte + (bytes % megabyte != 0 ? 1 : 0); };
    std::string line = "Not enough disk space for " + name + ": " + std::to_string(rounded_up(need)) + " MB needed, "
                       + std::to_string(*free / megabyte) + " MB free";
    if (*free >= need)
        line += ", and " + std::to_string(rounded_up(reserve)) + " MB are always left free";
    return Failure{line + "."};
}

ReserveWatch::ReserveWatch(const InstallFolder& folder, std::uint64_t reserve, std::uint64_t look_every)
    : folder_(folder), reserve_(reserve), look_every_(std::max<std::uint64_t>(look_every, 1)), next_look_(look_every_)
{
}

bool ReserveWatch::allows(std::uint64_t after, std::optional<std::uint64_t> whole)
{
    if (after < next_look_)
        return true;
    next_look_ = after + look_every_;
    const std::uint64_t step = whole ? std::min(look_every_, *whole - std::min(*whole, after)) : look_every_;
    const auto free = free_space(folder_);
    return !free || *free >= reserve_ + step;
}

std::string ReserveWatch::reason() const
{
    return "the file system would have less than " + std::to_string(reserve_ / (1024 * 1024)) + " MB left free";
}

}  // namespace velmora
