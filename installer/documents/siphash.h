#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

/// A 128-bit SipHash key: its first eight bytes read as a little-endian word, then its last eight.
struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

/// SipHash-2-4 of `bytes` under `key`, as its authors define it and check it with their test
/// vectors; the returned word's little-endian bytes are their 8-byte output.
std::uint64_t siphash24(const SipKey& key, std::string_view bytes);

/// SipHash-1-3: the same function with one compression round and three finishing rounds. For
/// hash tables, where a secret key only has to keep an outsider from choosing colliding keys
/// and the hash is never shown, it is the usual choice; it takes under two thirds of the time
/// on short keys.
std::uint64_t siphash13(const SipKey& key, std::string_view bytes);

/// A key drawn from the system's random source; none when the source fails. Never throws.
std::optional<SipKey> random_sip_key();

}  // namespace velmora
