#pragma once

#include "installer/base/failure.h"
#include "installer/base/server_path.h"
#include "installer/engine/state.h"

#include <optional>

namespace velmora {

/// The updater's place in the install folder by the path rules; none, with `failure` set,
/// when no updater is known or its name leads outside. Shared by the two halves of the
/// updater's file: the path, which needs nothing of Qt, and the start.
std::optional<FolderPath> updater_place(const State& state, Failure& failure);

}  // namespace velmora
