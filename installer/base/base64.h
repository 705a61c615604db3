#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// The standard Base64 alphabet (RFC 4648, section 4) with "=" padding.
std::string base64_encode(std::string_view bytes);

/// Decodes standard Base64 with its padding; none for any other character, a length that is
/// not a multiple of four, or padding bits that are not zero, so that one value has exactly
/// one spelling.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velmora
