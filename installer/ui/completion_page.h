#pragma once

#include "installer/engine/state.h"

class QWidget;

namespace velmora {

/// Replaces the progress page by the completion page with its launch and Close buttons; after
/// a run in which a file failed (`files_failed`), the log file's path stands below its text.
void window_installation_complete(QWidget* root, State& state, bool files_failed = false);

}  // namespace velmora
