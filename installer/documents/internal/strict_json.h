#pragma once

#include "installer/documents/signatures.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

// Reading the small signed documents (root, timestamp) strictly: every member known, none
// twice, numbers exact. What a document may say is then exactly what its signed form says.
namespace velmora::strict_json {

/// Integers beyond this are not exact in every JSON reader.
inline constexpr std::uint64_t max_exact_integer = (std::uint64_t{1} << 53) - 1;

/// `body` parsed as one JSON object; a discarded value when it is not JSON, not an object,
/// nested deeper than `max_depth` or names a member twice in one object (a second spelling of
/// a member could otherwise mean one thing to this reader and another to the next).
nlohmann::json parse_object(std::string_view body, std::size_t max_depth);

/// True when every member of `object` is one of `names`.
bool has_only(const nlohmann::json& object, std::initializer_list<std::string_view> names);

/// The member `name` as an exact non-negative integer; none when missing or of another kind.
std::optional<std::uint64_t> exact_unsigned(const nlohmann::json& object, const char* name);

/// A text member of exactly `size` lower-case hexadecimal digits; none otherwise.
std::optional<std::string> lower_hex(const nlohmann::json& object, const char* name, std::size_t size);

/// The "signatures" member: an array of {"key": id, "signature": Base64} with at most `max`
/// entries, each an Ed25519 signature by a key id of the usual shape; none otherwise.
std::optional<std::vector<KeySignature>> signatures(const nlohmann::json& object, std::size_t max);

/// The signatures as the documents serve them.
nlohmann::ordered_json signatures_text(const std::vector<KeySignature>& signatures);

}  // namespace velmora::strict_json
