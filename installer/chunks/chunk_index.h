#pragma once

#include "installer/chunks/chunker.h"
#include "installer/chunks/file_chunks.h"
#include "installer/digest/sha256.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// A file cut into content-defined chunks: the parameters it was cut with, its size and digest,
/// and every chunk in order, each starting where the one before ends, together covering the
/// file exactly.
struct ChunkIndex {
    ChunkParameters parameters;
    std::uint64_t file_size = 0;
    Sha256Bytes file_digest{};
    std::vector<ChunkRecord> chunks;
};

/// The chunker the index format knows (the gear table and cut rule of chunker.cpp).
inline constexpr std::uint32_t gear_chunker = 1;

/// Bytes of the index before its first chunk, and of each chunk.
inline constexpr std::size_t chunk_index_header_size = 72;
inline constexpr std::size_t chunk_index_entry_size = 44;

/// The most chunks an index may list: 32 GiB at the default average size, 48 MiB in memory.
inline constexpr std::uint64_t max_index_chunks = std::uint64_t{1} << 20;

/// No index is larger than this.
inline constexpr std::uint64_t max_chunk_index_size = chunk_index_header_size + max_index_chunks * chunk_index_entry_size;

/// The index as bytes: a fixed header (the text "VLMCHNK1", the chunker number, the three
/// sizes, the file's size and digest, the chunk count) and then each chunk's offset, length
/// and digest; numbers are little-endian. See the README of this folder.
std::string chunk_index_bytes(const ChunkIndex& index);

/// What reading an index gave: the index, or why it is none.
struct ChunkIndexRead {
    std::optional<ChunkIndex> index;
    std::string reason;
};

/// Reads index bytes from a server, which may be anything: refuses (with the reason) bytes
/// that are not exactly one header and its chunks, a chunker or sizes this installer cannot
/// cut with, more than max_index_chunks chunks, and chunks that do not cover the stated size
/// contiguously, from offset 0, each within the sizes' bounds (only the last may be shorter
/// than the least size). Allocates no more than the bytes given justify. Never throws.
ChunkIndexRead read_chunk_index(std::string_view bytes);

class FileReader;

/// The index of an open file, read from its start: its chunks, size and digest in one pass.
struct ChunkIndexMade {
    ChunkIndex index;
    std::string error;  ///< why the file could not be read; empty when it was
};
ChunkIndexMade make_chunk_index(FileReader& reader, const ChunkParameters& parameters = default_chunk_parameters);

}  // namespace velmora
