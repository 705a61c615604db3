#include "installer/platform/log_folder.h"

#include <cstdlib>

namespace velmora {

std::optional<std::filesystem::path> log_folder(const std::optional<std::filesystem::path>& home)
{
    // The base directory specification tells a relative value to be ignored.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/')
        return std::filesystem::path(state) / "velmora" / "logs";
    if (!home)
        return std::nullopt;
    return *home / ".local" / "state" / "velmora" / "logs";
}

}  // namespace velmora
