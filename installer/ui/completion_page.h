#pragma once

#include "installer/state.h"

class QWidget;

namespace velmora {

/// Replaces the progress page by the completion page with its launch and Close buttons.
void window_installation_complete(QWidget* root, State& state);

}  // namespace velmora
