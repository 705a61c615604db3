#pragma once

#include "installer/documents/server_settings.h"

#include <functional>
#include <string>

namespace velmora {

/// What a build of the installer fixes: its server, and the host the offline notice names.
struct InstallerBuild {
    /// The server settings; asked once the log is set up, since reading them may log.
    std::function<ServerSettings()> server;
    std::string auth_server;
};

/// The settings this build was configured with (the VELMORA_* cache variables).
InstallerBuild configured_build();

/// The whole installer. Without arguments: start sequence, probe, window and its event loop,
/// ending with 0 (or 128 + the signal when Ctrl-C or a termination request closed it). With --unattended: the same run without a window (run_unattended), ending
/// with its exit status; with arguments it does not know: a short usage and 2. Every run
/// writes its log file. Qt's own arguments are never passed on to the toolkit.
int run_installer(int argc, char** argv, const InstallerBuild& build);

}  // namespace velmora
