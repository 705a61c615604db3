#pragma once

#include "installer/base/cancellation.h"
#include "installer/engine/state.h"

namespace velmora {

/// Start-up's look at the server, the same for the window and an unattended run: whether the
/// server (or the proxy in front of it) answers, and, when it does, the updater's name from
/// the updater document into `state.updater`. Logs "No internet connection available." when
/// it does not answer. The updater document's fetch stops once `cancellation` is set.
bool check_server(State& state, const Cancellation& cancellation);

}  // namespace velmora
