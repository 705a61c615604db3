#include "installer/chunks/chunker.h"

#include <algorithm>
#include <array>
#include <bit>

namespace velmora {

namespace {

// The gear table: one fixed 64-bit value per byte value, from splitmix64 over a fixed seed.
// It is part of the index format: a table with other values would cut other chunks, so it
// never changes (a new one would get a new chunker number in the index).
constexpr std::array<std::uint64_t, 256> make_gear()
{
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x56454c4d4f524131ULL;
    for (auto& value : table) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        value = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> gear = make_gear();

// The same values shifted by one bit, for the first byte of a pair (see scan()).
constexpr std::array<std::uint64_t, 256> gear_shifted = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = gear[i] << 1;
    return table;
}();

// `bits` bits just below the top one: those that depend on the most bytes (bit k of a gear
// hash depends on the last k + 1 bytes). The top bit stays out so that the mask shifted left by
// one loses nothing, which scan() relies on.
constexpr std::uint64_t cut_mask(unsigned bits)
{
    return (~std::uint64_t{0} << (64 - bits)) >> 1;
}

// Runs the hash over `data` until a value meets `mask` or `count` bytes have gone; gives the
// bytes taken, the last one included when it cut. The rule is the plain one, byte by byte:
// h = 2h + gear[byte], cut where (h & mask) == 0. Two bytes are taken per step so that the
// hash's chain of dependent operations is one shift and one add per pair, not per byte: the
// value after the pair's first byte is needed only for its test, and shifted left by one it
// is 4h + 2 gear[first], tested against the mask shifted left by one (exact, as the mask
// leaves the top bit out).
inline std::size_t scan(const unsigned char* data, std::size_t count, std::uint64_t mask, std::uint64_t& hash,
                        bool& cut)
{
    const std::uint64_t shifted_mask = mask << 1;
    std::uint64_t h = hash;
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const std::uint64_t first = gear_shifted[data[i]];
        const std::uint64_t second = gear[data[i + 1]];
        const std::uint64_t quadrupled = h << 2;
        if (((quadrupled + first) & shifted_mask) == 0) {
            hash = (h << 1) + gear[data[i]];
            cut = true;
            return i + 1;
        }
        h = quadrupled + (first + second);
        if ((h & mask) == 0) {
            hash = h;
            cut = true;
            return i + 2;
        }
    }
    if (i < count) {
        h = (h << 1) + gear[data[i]];
        ++i;
        if ((h & mask) == 0)
            cut = true;
    }
    hash = h;
    return i;
}

}  // namespace

std::optional<std::string> parameter_problem(const ChunkParameters& parameters)
{
    if (parameters.min_size < smallest_min_chunk)
        return "the least chunk size " + std::to_string(parameters.min_size) + " is below "
               + std::to_string(smallest_min_chunk);
    if (parameters.max_size > largest_max_chunk)
        return "the largest chunk size " + std::to_string(parameters.max_size) + " is above "
               + std::to_string(largest_max_chunk);
    if (!(parameters.min_size < parameters.average_size && parameters.average_size < parameters.max_size))
        return "the chunk sizes are not least < average < largest";
    if (!std::has_single_bit(parameters.average_size))
        return "the average chunk size " + std::to_string(parameters.average_size) + " is not a power of two";
    return std::nullopt;
}

Chunker::Chunker(const ChunkParameters& parameters) : parameters_(parameters)
{
    // Normalized chunking, two bits either way: below the average a cut is four times rarer
    // than 1 in `average_size`, above it four times likelier.
    const auto bits = static_cast<unsigned>(std::countr_zero(parameters.average_size));
    strict_mask_ = cut_mask(bits + 2);
    easy_mask_ = cut_mask(bits - 2);
}

ChunkCut Chunker::feed(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t taken = 0;
    bool cut = false;
    // The bytes below the least size are never a boundary; the hash starts after them.
    if (length_ < parameters_.min_size) {
        const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(parameters_.min_size - length_, size));
        taken += skip;
        length_ += skip;
    }
    if (taken < size && length_ < parameters_.average_size) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(parameters_.average_size - length_, size - taken));
        const std::size_t used = scan(data + taken, count, strict_mask_, hash_, cut);
        taken += used;
        length_ += used;
    }
    if (!cut && taken < size && length_ < parameters_.max_size) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(parameters_.max_size - length_, size - taken));
        const std::size_t used = scan(data + taken, count, easy_mask_, hash_, cut);
        taken += used;
        length_ += used;
    }
    if (length_ >= parameters_.max_size)
        cut = true;
    if (cut) {
        hash_ = 0;
        length_ = 0;
    }
    return ChunkCut{taken, cut};
}

}  // namespace velmora
