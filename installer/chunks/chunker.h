#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// The bounds of content-defined chunks, in bytes. Chunk boundaries depend only on the bytes
/// around them, so an insertion or a deletion moves the boundaries near it and no others:
/// the chunks before and after an edit keep their bytes and their digests.
struct ChunkParameters {
    std::uint32_t min_size = 0;
    std::uint32_t average_size = 0;  ///< a power of two: where the cut test turns easier
    std::uint32_t max_size = 0;

    friend bool operator==(const ChunkParameters&, const ChunkParameters&) = default;
};

/// What the publisher uses (see the README for the measurement behind them): chunks small
/// enough that a 1 % scattered change costs under 3 % on the line (an average of 64 KiB cost
/// 3.8 %), large enough that a file's index stays near a thousandth of the file and a request
/// carries far more than its headers.
inline constexpr ChunkParameters default_chunk_parameters{8 * 1024, 32 * 1024, 128 * 1024};

/// The widest bounds a chunk index may name: no chunk an installer buffers is larger than
/// max_size, and none so small that an index could make it hash a file in tiny pieces.
inline constexpr std::uint32_t smallest_min_chunk = 4 * 1024;
inline constexpr std::uint32_t largest_max_chunk = 4 * 1024 * 1024;

/// Why the parameters cannot be chunked with; none when they can (smallest_min_chunk <= min <
/// average < max <= largest_max_chunk, average a power of two).
std::optional<std::string> parameter_problem(const ChunkParameters& parameters);

/// Where one piece of bytes fed to the chunker ends for the current chunk.
struct ChunkCut {
    std::size_t consumed = 0;  ///< bytes of the piece that belong to the current chunk
    bool boundary = false;     ///< the current chunk ends after them
};

/// Finds content-defined chunk boundaries in a stream of bytes, fed in pieces of any size;
/// its state is two numbers, so memory does not grow with the file. A gear hash (each byte
/// shifts the hash and adds a fixed random value for that byte, so the hash depends on the last
/// 64 bytes only) is tested from `min_size` on; the test is stricter below `average_size` and
/// easier above it (normalized chunking), which keeps chunk sizes close to the average, and a
/// chunk ends at `max_size` whatever the bytes. The bytes before `min_size` are not hashed at all.
class Chunker {
public:
    /// `parameters` must be valid (parameter_problem gives none).
    explicit Chunker(const ChunkParameters& parameters);

    /// Takes bytes from the front of `bytes` for the current chunk, up to and including the
    /// byte after which it ends, if it ends inside them; the next call starts a new chunk.
    ChunkCut feed(std::string_view bytes);

    /// Bytes the current, unfinished chunk holds so far.
    std::uint64_t pending() const { return length_; }

    const ChunkParameters& parameters() const { return parameters_; }

private:
    ChunkParameters parameters_;
    std::uint64_t strict_mask_ = 0;
    std::uint64_t easy_mask_ = 0;
    std::uint64_t hash_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace velmora
