#pragma once

#include "installer/files/install_folder.h"

#include <cstdint>
#include <optional>

namespace velmora {

/// Bytes the install folder's file system still has for this user; none when the system
/// cannot tell.
std::optional<std::uint64_t> free_space(const InstallFolder& folder);

}  // namespace velmora
