#pragma once

#include "installer/archive/unpack_archive.h"
#include "installer/engine/state.h"

#include <string>
#include <vector>

namespace velmora {

/// Unpacks every queued archive into the install folder, then deletes every queued name.
void unpack_downloads(const State& state, const std::vector<std::string>& files_to_unpack);

}  // namespace velmora
