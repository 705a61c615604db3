#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::bench {

/// A document body of a named shape, made in memory:
///   manifest N      a manifest whose "linux" files list N full entries (url, filename, sha256)
///   keys N          a manifest of N keys with empty entries
///   collide N       the same with N keys that share one value of libstdc++'s std::hash, as a
///                   server aiming at an unkeyed table could send
///   brackets BYTES  [[],[],...] of about BYTES
///   nested BYTES    an array of 512-deep [[[...]]] runs, about BYTES
///   objects BYTES   [{},{},...] of about BYTES
///   tiny BYTES      a manifest of distinct short keys with empty entries, about BYTES
/// None for an unknown shape.
std::optional<std::string> document_body(std::string_view shape, std::size_t amount);

}  // namespace velmora::bench
