#pragma once

#include <string_view>

namespace velmora {

/// Whether `text` is well-formed UTF-8: no overlong forms, surrogates or values past
/// U+10FFFF, which have no UTF-16 form of their own.
bool is_valid_utf8(std::string_view text);

}  // namespace velmora
