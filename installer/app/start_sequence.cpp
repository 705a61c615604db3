#include "installer/app/start_sequence.h"

#include "installer/base/log.h"

#include <system_error>

namespace velmora {

State start_sequence(const Profile& profile, ServerSettings server, const std::optional<std::filesystem::path>& home)
{
    State state;
    state.version = profile;
    debug_print("OS: " + profile.version);
    state.server = std::move(server);

    std::filesystem::path base;
    if (home) {
        base = *home;
    } else {
        std::error_code error;
        base = std::filesystem::current_path(error);
        debug_print("No home directory is reported; the default install folder goes below " + render(base));
    }
    state.download_path = default_download_path(profile, base);
    state.updater = default_updater(profile);
    return state;
}

}  // namespace velmora
