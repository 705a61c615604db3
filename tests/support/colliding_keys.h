#pragma once

// Keys that a hostile server could send against a table indexed by an unkeyed hash: used by the
// document tests and by the benchmark's "collide" body.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

namespace fixed_hash {

// libstdc++'s std::hash for strings on 64-bit targets (_Hash_bytes with its fixed seed) starts
// from seed ^ (length * m) and takes each 8-byte block b in as h = (h ^ mix(b)) * m, where
// mix(b) = shift_mix(b * m) * m; then it mixes the state once more. m is odd, so multiplying by
// it is undone by multiplying by its inverse, and shift_mix (v ^ v >> 47) is its own inverse.
inline constexpr std::uint64_t m = 0xc6a4a7935bd1e995;
inline constexpr std::uint64_t seed = 0xc70f6907;

constexpr std::uint64_t inverse_of(std::uint64_t odd)
{
    // Newton's iteration: each step doubles the low bits that are right, from 3.
    std::uint64_t inverse = odd;
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - odd * inverse;
    return inverse;
}
inline constexpr std::uint64_t m_inverse = inverse_of(m);
static_assert(m * m_inverse == 1);

constexpr std::uint64_t shift_mix(std::uint64_t v)
{
    return v ^ (v >> 47);
}
constexpr std::uint64_t mix(std::uint64_t block)
{
    return shift_mix(block * m) * m;
}
constexpr std::uint64_t unmix(std::uint64_t mixed)
{
    return shift_mix(mixed * m_inverse) * m_inverse;
}
static_assert(unmix(mix(0x6b65792d626c6f63)) == 0x6b65792d626c6f63);

}  // namespace fixed_hash

/// `count` distinct 16-byte ASCII keys that libstdc++'s std::hash<std::string_view> maps to one
/// value on a 64-bit little-endian target. Each is eight letters and digits, then the one block
/// that brings the state to a fixed value, kept when that block is ASCII (one in 256 is), so
/// that a JSON document can carry the key (escaped where JSON wants it, as Json::dump does).
inline std::vector<std::string> keys_with_one_fixed_hash(std::size_t count)
{
    using namespace fixed_hash;
    constexpr std::string_view alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr std::uint64_t start = seed ^ (16 * m);
    constexpr std::uint64_t target = 0x0123456789abcdef;  // the state before the last multiply
    std::vector<std::string> keys;
    keys.reserve(count);
    for (std::uint64_t n = 0; keys.size() < count; ++n) {
        char text[16];
        std::uint64_t digits = n;
        for (std::size_t i = 0; i < 8; ++i, digits /= alphabet.size())
            text[i] = alphabet[digits % alphabet.size()];
        std::uint64_t first = 0;
        std::memcpy(&first, text, 8);
        const std::uint64_t second = unmix(target ^ ((start ^ mix(first)) * m));
        if ((second & 0x8080808080808080) != 0)
            continue;
        std::memcpy(text + 8, &second, 8);
        keys.emplace_back(text, sizeof text);
    }
    return keys;
}

}  // namespace velmora::test
