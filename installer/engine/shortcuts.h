#pragma once

#include "installer/engine/desktop_entry.h"
#include "installer/engine/shell_facilities.h"
#include "installer/engine/state.h"

namespace velmora {

/// Makes the chosen desktop and start-menu shortcuts to the updater: shell links on "nt",
/// desktop entries with the launcher's icon on "posix".
void create_shortcuts(const State& state);

/// The same, through the given facilities.
void create_shortcuts(const State& state, ShellFacilities& facilities);

/// The same on "posix", into the given folders.
void create_shortcuts(const State& state, const DesktopFolders& folders);

}  // namespace velmora
