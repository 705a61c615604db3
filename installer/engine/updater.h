#pragma once

#include "installer/base/failure.h"
#include "installer/engine/state.h"

#include <filesystem>
#include <optional>

namespace velmora {

/// The updater the run names, at its place in the install folder: its name read by the path
/// rules, never joined on as text, so a name that leads outside gives a failure. Shortcuts,
/// menu entries and the completion page's start all take the updater from here.
Result<std::filesystem::path> updater_program(const State& state);

/// Makes the install folder the working folder and starts the updater there without waiting
/// for it. Only a file that stands inside the folder, reached without a link that leads out,
/// is started.
std::optional<Failure> start_updater(const State& state);

}  // namespace velmora
