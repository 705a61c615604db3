#include "installer/documents/siphash.h"

#include <bit>
#include <cstring>
#include <exception>
#include <random>

namespace velmora {

namespace {

// The state starts as the key mixed with the constants "somepseudorandomlygeneratedbytes".
struct SipState {
    std::uint64_t v0;
    std::uint64_t v1;
    std::uint64_t v2;
    std::uint64_t v3;

    explicit SipState(const SipKey& key)
        : v0(key.k0 ^ 0x736f6d6570736575), v1(key.k1 ^ 0x646f72616e646f6d), v2(key.k0 ^ 0x6c7967656e657261),
          v3(key.k1 ^ 0x7465646279746573)
    {
    }

    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    template <int rounds>
    void compress(std::uint64_t word)
    {
        v3 ^= word;
        for (int i = 0; i < rounds; ++i)
            round();
        v0 ^= word;
    }
};

std::uint64_t load_little_endian(const unsigned char* bytes)
{
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, sizeof word);
    } else {
        for (int i = 7; i >= 0; --i)
            word = (word << 8) | bytes[i];
    }
    return word;
}

template <int compression_rounds, int finishing_rounds>
std::uint64_t siphash(const SipKey& key, std::string_view text)
{
    SipState state(key);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t whole = text.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8)
        state.compress<compression_rounds>(load_little_endian(bytes + i));
    // The last word holds the bytes left over and, in its top byte, the length modulo 256.
    std::uint64_t last = static_cast<std::uint64_t>(text.size()) << 56;
    for (std::size_t i = whole; i < text.size(); ++i)
        last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - whole));
    state.compress<compression_rounds>(last);
    state.v2 ^= 0xff;
    for (int i = 0; i < finishing_rounds; ++i)
        state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace

std::uint64_t siphash24(const SipKey& key, std::string_view bytes)
{
    return siphash<2, 4>(key, bytes);
}

std::uint64_t siphash13(const SipKey& key, std::string_view bytes)
{
    return siphash<1, 3>(key, bytes);
}

std::optional<SipKey> random_sip_key()
{
    try {
        // std::random_device reads the system's source (getrandom or /dev/urandom; rand_s on
        // Windows) and throws when there is none.
        static_assert(sizeof(std::random_device::result_type) >= 4);
        std::random_device source;
        const auto word = [&source] {
            const std::uint64_t high = source();
            return (high << 32) | source();
        };
        SipKey key;
        key.k0 = word();
        key.k1 = word();
        return key;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace velmora
