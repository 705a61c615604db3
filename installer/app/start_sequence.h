#pragma once

#include "installer/engine/state.h"

#include <filesystem>
#include <optional>

namespace velmora {

/// Settles the process-wide values: logs "OS: {version}" first, then takes the server
/// settings and the profile's defaults below `home`.
State start_sequence(const Profile& profile, ServerSettings server, const std::optional<std::filesystem::path>& home);

}  // namespace velmora
