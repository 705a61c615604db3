#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

/// The per-user folder for the installer's run logs: on Windows %LOCALAPPDATA%\velmora-installer\logs
/// (not %LOCALAPPDATA%\Velmora: Windows' names ignore case, and that is the default install
/// folder, whose names the server chooses);
/// elsewhere $XDG_STATE_HOME/velmora/logs, or, when that is not set to an absolute path,
/// `home`/.local/state/velmora/logs. None when the system names no such folder. Nothing is
/// created here.
std::optional<std::filesystem::path> log_folder(const std::optional<std::filesystem::path>& home);

}  // namespace velmora
