#pragma once

#include "installer/engine/state.h"

#include <optional>
#include <string>

class QWidget;

namespace velmora {

/// Replaces the progress page by the completion page with its launch and Close buttons.
void window_installation_complete(QWidget* root, State& state);

/// Starts the updater in the install folder, detached; the reason when it cannot be started.
std::optional<std::string> launch_updater(State& state);

}  // namespace velmora
