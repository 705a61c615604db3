#pragma once

#include <string>

namespace velmora {

/// The installer's window icon, a PNG image as Base64 text (RFC 4648).
extern const char* const built_in_icon_base64;

/// The same icon as PNG bytes.
std::string built_in_icon_png();

}  // namespace velmora
