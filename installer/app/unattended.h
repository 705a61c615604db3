#pragma once

#include "installer/app/arguments.h"
#include "installer/app/json_lines.h"
#include "installer/platform/stop_signals.h"
#include "installer/engine/state.h"

namespace velmora {

/// The install run without a window, as `arguments` ask: no options page, the folder given or
/// the default, shortcuts as given, the updater started afterwards only with --launch. The
/// same start-up look at the server and the same run as the window's, so the same log lines
/// and files; progress goes to `json` when given, else only the plain log goes out. Ctrl-C or
/// a termination request sets `cancellation`, which stops the run at its next safe point, and
/// `stop` tells which it was. Returns the exit status.
int run_unattended(State& state, const Arguments& arguments, JsonLines* json, const Cancellation& cancellation,
                   const StopSignals& stop);

}  // namespace velmora
