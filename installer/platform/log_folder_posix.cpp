#include "installer/platform/log_folder.h"

#include <cstdlib>

namespace velmora {

std::optional<std::filesystem::path> log_folder(const std::optional<std::filesystem::path>& home)
{
    // A relative XDG_STATE_HOME is to be ignored, as every XDG-aware program does: it would
    // land the logs wherever the installer happened to be started.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/')
        return std::filesystem::path(state) / "velmora" / "logs";
    if (!home)
        return std::nullopt;
    return *home / ".local" / "state" / "velmora" / "logs";
}

}  // namespace velmora
