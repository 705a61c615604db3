#pragma once

#include "installer/engine/state.h"
#include "installer/base/failure.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

/// The folders a Linux desktop (GNOME, KDE, Xfce, Cinnamon, ...) reads a user's launchers from.
struct DesktopFolders {
    std::filesystem::path applications;  ///< the menu's entries: $XDG_DATA_HOME/applications
    std::filesystem::path icons;         ///< the icon theme: $XDG_DATA_HOME/icons/hicolor
    std::filesystem::path desktop;       ///< the desktop, as `xdg-user-dir DESKTOP` names it
};

/// Reads an environment variable; none when it is unset.
using VariableLookup = std::function<std::optional<std::string>(const char* name)>;

/// The folders for the user whose home is `home`: $XDG_DATA_HOME (only when absolute, else
/// ~/.local/share) and the desktop from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/Desktop).
DesktopFolders desktop_folders(const std::filesystem::path& home, const VariableLookup& variable);

/// The `Exec` value that starts `program` with no arguments: quoted whole, with '"', '`',
/// '$' and '\\' escaped inside the quotes, '%' doubled, then escaped as a string value, so
/// that any folder name starts the right program. None for a path with a control character,
/// which no entry can carry.
std::optional<std::string> desktop_exec_value(const std::string& program);

/// The whole entry for the updater `updater` in `install_dir`; none for paths it cannot carry.
std::optional<std::string> desktop_entry_text(const std::filesystem::path& updater,
                                              const std::filesystem::path& install_dir);

/// Writes the chosen entries (the menu's, and an executable copy on the desktop) and the
/// icon, each atomically, replacing earlier ones. A desktop folder that does not exist is
/// not made. Gives the first failure, or nothing.
std::optional<Failure> make_desktop_entries(const State& state, const DesktopFolders& folders);

}  // namespace velmora
