/*
 * Converts bytes to padded base64 text and back, moving 3 bytes or 4 characters at a time through
 * a 24-bit group. The decoder accepts only the text the encoder would produce: whitespace, missing
 * padding or stray bits make it fail. Empty input gives an empty string both ways.
 */
#include "installer/base/base64.h"

#include <array>
#include <cstdint>

namespace velmora {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to uint8_t keep bytes from 0x80 up from being sign-extended over the rest of
        // the group.
        const std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8
                                    | static_cast<std::uint8_t>(bytes[i + 2]);
        // Takes 6 bits at a time from the top: "Man" is 0x4D616E, giving 19, 22, 5, 46 and so
        // "TWFu".
        for (int shift = 18; shift >= 0; shift -= 6)
            text.push_back(alphabet[(group >> shift) & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2)
            group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        text.push_back(alphabet[(group >> 18) & 63]);
        text.push_back(alphabet[(group >> 12) & 63]);
        text.push_back(rest == 2 ? alphabet[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

std::optional<std::string> base64_decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::array<int, 4> values{};
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Padding counts only in the last two places of the last group; elsewhere '=' reaches
            // value_of, which rejects it.
            if (c == '=' && last && j >= 2) {
                ++padding;
                values[j] = 0;
                continue;
            }
            if (padding > 0)
                return std::nullopt;  // a character after padding
            values[j] = value_of(c);
            if (values[j] < 0)
                return std::nullopt;
        }
        const std::uint32_t group = static_cast<std::uint32_t>(values[0]) << 18 | static_cast<std::uint32_t>(values[1]) << 12
                                    | static_cast<std::uint32_t>(values[2]) << 6 | static_cast<std::uint32_t>(values[3]);
        bytes.push_back(static_cast<char>(group >> 16));
        if (padding == 2) {
            // The bits that padding leaves unused must be zero: "TQ==" gives 0x4D0000 and decodes
            // to "M", while "TR==" gives 0x4D1000 and fails.
            if ((group & 0xffff) != 0)
                return std::nullopt;
            break;
        }
        bytes.push_back(static_cast<char>((group >> 8) & 0xff));
        if (padding == 1) {
            if ((group & 0xff) != 0)
                return std::nullopt;
            break;
        }
        bytes.push_back(static_cast<char>(group & 0xff));
    }
    return bytes;
}

}  // namespace velmora
