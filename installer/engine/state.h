#pragma once

#include "installer/documents/server_settings.h"
#include "installer/base/profile.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

/// The process-wide values. Start-up owns the one instance and passes it by reference.
struct State {
    Profile version;
    ServerSettings server;
    std::filesystem::path download_path;
    std::optional<std::string> updater;
    bool add_desktop = true;
    bool add_start_menu = true;
    /// This run's log file, which the pages offer a player to send on; none when it could
    /// not be made.
    std::optional<std::filesystem::path> log_file;
};

}  // namespace velmora
