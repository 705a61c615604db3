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

/// Keeps a body that no size bounds from eating into the reserve: the free space is looked at
/// each time the body has grown by `look_every` bytes, and the body may not grow further once
/// less than the reserve and one more step are free. Every writer of a download's bytes (the
/// whole body, the build from chunks) goes through one.
class ReserveWatch {
public:
    ReserveWatch(const InstallFolder& folder, std::uint64_t reserve, std::uint64_t look_every);

    /// Whether the body may grow to `after` bytes. With `whole`, the size the body will have
    /// in the end (already checked against the room), a look asks only for what is left of it,
    /// so a body that fitted when it started is stopped only by another program's writes.
    bool allows(std::uint64_t after, std::optional<std::uint64_t> whole = std::nullopt);

    /// Why it may not: "the file system would have less than 64 MB left free".
    std::string reason() const;

private:
    const InstallFolder& folder_;
    std::uint64_t reserve_;
    std::uint64_t look_every_;
    std::uint64_t next_look_;
};

}  // namespace velmora
