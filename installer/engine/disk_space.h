#pragma once

#include "installer/files/install_folder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

/// The line that ends a file for want of room: "Not enough disk space for {name}: {need} MB
/// needed, {free} MB free." when the install folder's file system has less than `need` bytes
/// free; none when there is room or the system cannot tell.
std::optional<std::string> lacking_room(const InstallFolder& folder, std::uint64_t need, const std::string& name);

}  // namespace velmora
