#pragma once

#include "installer/engine/shell_facilities.h"
#include "installer/state.h"

namespace velmora {

/// Makes the chosen desktop and start-menu shortcuts to the updater ("nt" only).
void create_shortcuts(const State& state);

/// The same, through the given facilities.
void create_shortcuts(const State& state, ShellFacilities& facilities);

}  // namespace velmora
