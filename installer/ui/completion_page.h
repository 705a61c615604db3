#pragma once

#include "installer/state.h"

#include <optional>
#include <string>

class QWidget;

namespace velmora {

/// Replaces the progress page by the completion page with its launch and Close buttons; after
/// a run in which a file failed (`files_failed`), the log file's path stands below its text.
void window_installation_complete(QWidget* root, State& state, bool files_failed = false);

/// Starts the updater in the install folder, detached; the reason when it cannot be started.
std::optional<std::string> launch_updater(State& state);

}  // namespace velmora
