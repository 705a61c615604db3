#pragma once

#include "installer/files/install_folder.h"
#include "installer/base/failure.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

/// What the installer leaves free on the install folder's file system whatever it writes: a
/// disk filled to its last byte breaks the player's other programs, and a size the server
/// states could be made to match the free space exactly.
inline constexpr std::uint64_t default_free_space_reserve = 64ULL * 1024 * 1024;

/// The line that ends a file for want of room: "Not enough disk space for {name}: {need} MB
/// needed, {free} MB free." when the install folder's file system has less than `need` bytes
/// free, and "…, {free} MB free, and {reserve} MB are always left free." when writing `need`
/// would leave less than `reserve`; none when there is room or the system cannot tell.
std::optional<Failure> lacking_room(const InstallFolder& folder, std::uint64_t need, const std::string& name,
                                    std::uint64_t reserve = default_free_space_reserve);

}  // namespace velmora
