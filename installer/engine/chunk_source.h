#pragma once

#include "installer/chunks/chunk_index.h"
#include "installer/digest/sha256.h"
#include "installer/documents/document_table.h"
#include "installer/server/http_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// Where a file's chunk index is served and what pins it: an entry's "chunks" member.
struct ChunkSource {
    std::string url;
    Sha256Bytes sha256{};
    std::uint64_t size = 0;
};

/// What an entry's "chunks" member says: no source and no problem when it has none.
struct ChunkSourceRead {
    std::optional<ChunkSource> source;
    std::string problem;  ///< why a member that is there cannot be used
};

/// Reads the member: an object with an https "url" text, a "sha256" of 64 hexadecimal digits
/// and a "size" of at most max_chunk_index_size bytes; anything else is a problem.
ChunkSourceRead chunk_source(const DocumentEntry& entry);

/// What fetching an index gave: the index, or why there is none.
struct ChunkIndexFetch {
    std::optional<ChunkIndex> index;
    std::string problem;
    TransferResult transfer;
};

/// Fetches the index once, reading no byte past its stated size, and checks it: exactly that
/// size, that digest, and a well-formed index (read_chunk_index).
ChunkIndexFetch fetch_chunk_index(HttpClient& client, const ChunkSource& source);

/// Why an index does not describe the file an entry lists (its size or digest differ); none
/// when it does.
std::optional<std::string> index_mismatch(const ChunkIndex& index, std::optional<std::uint64_t> size,
                                          std::string_view sha256);

}  // namespace velmora
