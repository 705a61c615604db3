#pragma once

#include "installer/engine/install_record.h"
#include "installer/engine/state.h"
#include "installer/base/failure.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace velmora {

/// The folders a Linux desktop (GNOME, KDE, Xfce, Cinnamon, ...) reads a user's launchers from.
struct DesktopFolders {
    std::filesystem::path applications;  ///< the menu's entries: $XDG_DATA_HOME/applications
    std::filesystem::path icons;         ///< the icon theme: $XDG_DATA_HOME/icons/hicolor
    std::filesystem::path desktop;       ///< the desktop, as `xdg-user-dir DESKTOP` names it
};

/// The entry's file name in the menu's folder and on the desktop.
inline constexpr const char* desktop_entry_file_name = "velmora-launcher.desktop";

/// The icon's place in the icon theme; empty when the built-in icon cannot be read.
std::filesystem::path desktop_icon_path(const DesktopFolders& folders);

/// Whether the entry `text` is one the installer wrote for `install_dir`: its `Path` names
/// that folder.
bool desktop_entry_is_for(const std::string& text, const std::filesystem::path& install_dir);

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
/// With `uninstaller` (the installer's copy in the folder), the entry offers the action
/// "Uninstall", which starts it with `--uninstall` and the folder.
std::optional<std::string> desktop_entry_text(const std::filesystem::path& updater,
                                              const std::filesystem::path& install_dir,
                                              const std::optional<std::filesystem::path>& uninstaller = std::nullopt);

/// Writes the chosen entries (the menu's, and an executable copy on the desktop) and the
/// icon, each atomically, replacing earlier ones; where the folder keeps the installer's copy,
/// the entries offer its removal. A desktop folder that does not exist is
/// not made. Gives the first failure, or nothing; `made`, when given, learns each
/// that was written.
std::optional<Failure> make_desktop_entries(const State& state, const DesktopFolders& folders,
                                            std::set<OutsideEntry>* made = nullptr);

}  // namespace velmora
