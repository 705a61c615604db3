#include "tools/publish/chunk_check.h"

#include "installer/chunks/file_chunks.h"
#include "installer/files/file_reader.h"

namespace velmora {

namespace {

// Every chunk of the index against the stored bytes at its offset, front to back (the chunks
// are contiguous, so one sequential read does it).
std::optional<std::string> first_wrong_chunk(FileReader& reader, const ChunkIndex& index)
{
    if (reader.seek(0) != 0)
        return "the stored file cannot be read again: " + reader.error();
    std::size_t at = 0;
    std::optional<Sha256> digest(std::in_place);
    std::uint64_t filled = 0;
    std::string_view block;
    while (at < index.chunks.size() && reader.read(block) && !block.empty()) {
        while (!block.empty() && at < index.chunks.size()) {
            const ChunkRecord& chunk = index.chunks[at];
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.length - filled, block.size()));
            digest->update(block.substr(0, take));
            block.remove_prefix(take);
            filled += take;
            if (filled == chunk.length) {
                if (digest->bytes_digest() != chunk.digest)
                    return "chunk " + std::to_string(at) + " (bytes " + std::to_string(chunk.offset) + " to "
                           + std::to_string(chunk.offset + chunk.length - 1)
                           + ") does not match its SHA-256 in the chunk index";
                digest.emplace();
                filled = 0;
                ++at;
            }
        }
    }
    if (!reader.error().empty())
        return "the stored file cannot be read again: " + reader.error();
    if (at != index.chunks.size())
        return "the file served is shorter than its chunk index";
    return std::nullopt;
}

}  // namespace

ChunkDataFindings check_chunk_data(HttpClient& client, const ChunkSource& source, const InstallFolder& folder,
                                   const FolderPath& stored, std::optional<std::uint64_t> size,
                                   const std::optional<std::string>& sha256)
{
    ChunkDataFindings found;
    ChunkIndexFetch fetched = fetch_chunk_index(client, source);
    if (!fetched.index) {
        found.problems.push_back(source.url + ": " + fetched.problem);
        return found;
    }
    const ChunkIndex& index = *fetched.index;
    if (const auto mismatch = index_mismatch(index, size, sha256.value_or(""))) {
        found.problems.push_back(source.url + ": " + *mismatch);
        return found;
    }
    // One pass with the installer's own chunker: when it cuts exactly the index's chunks, every
    // digest is confirmed with them; otherwise a second pass tells wrong digests from other cuts.
    FileReader reader(folder, stored);
    std::size_t at = 0;
    bool same_cuts = true;
    const FileChunksResult walked = walk_file_chunks(reader, index.parameters, false, [&](const ChunkRecord& chunk) {
        same_cuts = at < index.chunks.size() && index.chunks[at] == chunk;
        ++at;
        return same_cuts;
    });
    if (!walked.error.empty()) {
        found.problems.push_back("the stored file cannot be read: " + walked.error);
        return found;
    }
    if (same_cuts && at == index.chunks.size()) {
        found.index = std::move(fetched.index);
        return found;
    }
    if (const auto wrong = first_wrong_chunk(reader, index)) {
        found.problems.push_back(source.url + ": " + *wrong);
        return found;
    }
    found.warnings.push_back(source.url + ": the chunks are not where the chunker cuts the file (chunk "
                             + std::to_string(at == 0 ? 0 : at - 1)
                             + " differs): installers take fewer chunks from their old copies");
    found.index = std::move(fetched.index);
    return found;
}

std::optional<std::string> ranges_warning(HttpClient& client, const std::string& url, const ChunkIndex& index)
{
    if (index.chunks.empty())
        return std::nullopt;
    // A chunk from the middle: a range from byte 0 is the one a careless server gets right.
    const ChunkRecord& chunk = index.chunks[index.chunks.size() / 2];
    Sha256 digest;
    std::uint64_t received = 0;
    const TransferResult answer = client.get(url, [&](std::string_view piece) {
        received += piece.size();
        digest.update(piece);
        return received <= chunk.length;
    }, BytesRange{chunk.offset, chunk.length});
    const std::string asked = "bytes=" + std::to_string(chunk.offset) + "-" + std::to_string(chunk.offset + chunk.length - 1);
    if (answer.restarted)
        return "The server at " + url + " answers a range (" + asked
               + ") with the whole file: installers download every changed file whole instead of its changed chunks.";
    if (!answer.ok() || !answer.continued || received != chunk.length || digest.bytes_digest() != chunk.digest)
        return "The server at " + url + " does not answer a range (" + asked + ") with those bytes (HTTP "
               + std::to_string(answer.http_status)
               + "): installers download every changed file whole instead of its changed chunks.";
    return std::nullopt;
}

}  // namespace velmora
