#pragma once

#include "installer/engine/chunk_source.h"
#include "installer/files/install_folder.h"
#include "installer/server/http_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

/// What the check of one file's chunk data found.
struct ChunkDataFindings {
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    std::optional<ChunkIndex> index;  ///< the index, when it could be read
};

/// Checks a file's chunk data against the file as served, which the check stored at `stored`:
/// the index fetched as an installer fetches it (its stated size and digest, the reader's
/// bounds), the file size and digest it names against the entry's, and every chunk's digest
/// against the stored bytes. Boundaries other than the ones the chunker cuts are warned about:
/// nothing breaks, but installers then reuse less of their old copies.
ChunkDataFindings check_chunk_data(HttpClient& client, const ChunkSource& source, const InstallFolder& folder,
                                   const FolderPath& stored, std::optional<std::uint64_t> size,
                                   const std::optional<std::string>& sha256);

/// Asks the server for one chunk of the file at `url` by a single bounded range and compares
/// what comes back with the chunk's digest; a warning when the server does not answer with
/// exactly those bytes, since installers then download changed files whole.
std::optional<std::string> ranges_warning(HttpClient& client, const std::string& url, const ChunkIndex& index);

}  // namespace velmora
