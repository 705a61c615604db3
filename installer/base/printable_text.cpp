#include "installer/base/printable_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velmora {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex_byte(std::string& out, const char* prefix, unsigned char value)
{
    out.append(prefix);
    out.push_back(hex_digits[value >> 4]);
    out.push_back(hex_digits[value & 0xf]);
}

// The length of the well-formed UTF-8 sequence starting at `at`, or 0 when the byte there
// does not start one (overlong forms, surrogates and values past U+10FFFF are not well-formed).
std::size_t sequence_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    // Only the second byte has a narrowed range; the rest are plain continuation bytes.
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
    }
    return length;
}

// The code point of the well-formed sequence of `length` bytes at `at`.
char32_t code_point(std::string_view text, std::size_t at, std::size_t length)
{
    static constexpr unsigned char lead_bits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    char32_t value = static_cast<unsigned char>(text[at]) & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    return value;
}

// Characters written as "\uNNNN": the C1 controls, which some terminals obey as ESC sequences,
// and the bidirectional formatting characters, with which a name could reorder what a terminal
// or log viewer shows around it (an override turns "invoice<U+202E>fdp.exe" into
// "invoiceexe.pdf"); the marks too, since they move the neutral characters beside them.
bool escaped_as_code_point(char32_t c)
{
    return (c >= 0x80 && c <= 0x9f)            // C1 controls
           || c == 0x061c                       // ARABIC LETTER MARK
           || c == 0x200e || c == 0x200f        // LEFT-TO-RIGHT and RIGHT-TO-LEFT MARK
           || (c >= 0x202a && c <= 0x202e)      // embeddings, overrides and their end
           || (c >= 0x2066 && c <= 0x2069);     // isolates and their end
}

void append_code_point(std::string& out, char32_t value)
{
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(hex_digits[(value >> shift) & 0xf]);
}

}  // namespace

std::string printable_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            switch (c) {
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c < 0x20 || c == 0x7f)
                    append_hex_byte(out, "\\x", c);
                else
                    out.push_back(static_cast<char>(c));
            }
            ++at;
            continue;
        }
        const std::size_t length = sequence_length(text, at);
        if (length == 0) {
            append_hex_byte(out, "\\x", c);
            ++at;
        } else if (const char32_t value = code_point(text, at, length); escaped_as_code_point(value)) {
            append_code_point(out, value);
            at += length;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string json_with_format_characters_escaped(std::string_view json)
{
    std::string out;
    out.reserve(json.size());
    std::size_t at = 0;
    while (at < json.size()) {
        const auto c = static_cast<unsigned char>(json[at]);
        if (c == 0x7f) {
            // DEL, which a JSON writer leaves as it is.
            append_code_point(out, c);
            ++at;
            continue;
        }
        const std::size_t length = c < 0x80 ? 0 : sequence_length(json, at);
        if (length != 0 && escaped_as_code_point(code_point(json, at, length))) {
            append_code_point(out, code_point(json, at, length));
            at += length;
        } else {
            const std::size_t taken = std::max<std::size_t>(length, 1);
            out.append(json.substr(at, taken));
            at += taken;
        }
    }
    return out;
}

}  // namespace velmora
