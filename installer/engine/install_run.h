#pragma once

#include "installer/engine/progress_events.h"
#include "installer/state.h"

#include <string>
#include <vector>

namespace velmora {

/// The steps that end a run which downloaded something, so that a caller can stand in for them.
struct FinishingSteps {
    std::function<void(const State&, const std::vector<std::string>& files_to_unpack)> unpack;
    std::function<void(const State&)> shortcuts;
};

/// The real unpacking and shortcut steps.
FinishingSteps default_finishing_steps();

/// Brings the install folder into line with the server's manifest, reporting to `progress_callback`.
void install(const State& state, const ProgressCallback& progress_callback = {},
             const FinishingSteps& finishing = default_finishing_steps());

}  // namespace velmora
