#pragma once

#include "installer/engine/desktop_entry.h"
#include "installer/engine/install_record.h"
#include "installer/engine/shell_facilities.h"
#include "installer/engine/state.h"

#include <optional>
#include <set>

namespace velmora {

/// The shell link's name on the desktop and in the start menu.
inline constexpr const char* shell_link_name = "Velmora Launcher.lnk";

/// Makes the chosen desktop and start-menu shortcuts to the updater: shell links on "nt",
/// desktop entries with the launcher's icon on "posix". Says what it made, for the install
/// record.
std::set<OutsideEntry> create_shortcuts(const State& state);

/// The same, through the given facilities.
std::set<OutsideEntry> create_shortcuts(const State& state, ShellFacilities& facilities);

/// The same on "posix", into the given folders.
std::set<OutsideEntry> create_shortcuts(const State& state, const DesktopFolders& folders);

/// The desktop folders of the user who runs the installer; none when the home folder is not known.
std::optional<DesktopFolders> system_desktop_folders();

}  // namespace velmora
