#pragma once

#include "installer/chunks/chunker.h"
#include "installer/digest/sha256.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class FileReader;

/// One chunk of a file: where it stands, how long it is, and the SHA-256 of its bytes.
struct ChunkRecord {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    Sha256Bytes digest{};

    friend bool operator==(const ChunkRecord&, const ChunkRecord&) = default;
};

/// Receives each chunk as it is found; false stops the walk.
using ChunkReceiver = std::function<bool(const ChunkRecord&)>;

/// Cuts a stream of bytes, fed in pieces of any size, into content-defined chunks and digests
/// each one (and, when asked, the whole stream). Holds no chunk's bytes: memory stays flat.
class ChunkDigester {
public:
    ChunkDigester(const ChunkParameters& parameters, bool whole_digest);

    /// Feeds the next bytes; `receiver` hears of every chunk that ends in them. False when it
    /// asked to stop.
    bool update(std::string_view bytes, const ChunkReceiver& receiver);

    /// Ends the stream: the last, shorter chunk (if any bytes are pending) goes to `receiver`.
    bool finish(const ChunkReceiver& receiver);

    /// Bytes fed so far.
    std::uint64_t size() const { return size_; }

    /// The whole stream's digest, after finish() and when asked for at construction.
    Sha256Bytes whole_digest();

private:
    bool end_chunk(const ChunkReceiver& receiver);

    Chunker chunker_;
    std::optional<Sha256> chunk_digest_;
    std::optional<Sha256> whole_;
    std::uint64_t size_ = 0;
    std::uint64_t chunk_start_ = 0;
};

/// What walking a file gave: its size and digest (when asked for), or why it could not be read.
struct FileChunksResult {
    std::uint64_t size = 0;
    std::optional<Sha256Bytes> digest;
    std::string error;  ///< empty when the file was read to its end (or the receiver stopped)
    bool stopped = false;
};

/// Reads the open file from its start and hands each of its chunks to `receiver`.
FileChunksResult walk_file_chunks(FileReader& reader, const ChunkParameters& parameters, bool whole_digest,
                                  const ChunkReceiver& receiver);

}  // namespace velmora
