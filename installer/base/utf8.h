#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

/// Whether `text` is well-formed UTF-8: no overlong forms, surrogates or values past
/// U+10FFFF, which have no UTF-16 form of their own.
bool is_valid_utf8(std::string_view text);

/// Appends the UTF-8 form of `code` (a code point up to U+10FFFF) to `out`. Inline because the
/// JSON scanner calls it for every escaped character of a document.
inline void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

/// The path that UTF-8 `text` names, read as UTF-8 on every system: on Windows it becomes
/// UTF-16, never text of the system's 8-bit code page, which cannot hold every name.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace velmora
