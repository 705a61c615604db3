#include "installer/engine/chunk_source.h"

#include "installer/documents/documents.h"

namespace velmora {

ChunkSourceRead chunk_source(const DocumentEntry& entry)
{
    ChunkSourceRead read;
    const std::optional<EntryChunks> member = entry.chunks();
    if (!member)
        return read;
    if (!member->object) {
        read.problem = "its \"chunks\" is not an object";
        return read;
    }
    const auto text = [](const std::optional<Json>& value) -> std::optional<std::string> {
        if (value && value->is_string())
            return value->get<std::string>();
        return std::nullopt;
    };
    const std::optional<std::string> url = text(member->url);
    const std::optional<std::string> digest_text = text(member->sha256);
    if (!url || !url->starts_with("https://")) {
        read.problem = "its \"chunks\" names no https \"url\"";
        return read;
    }
    const std::optional<Sha256Bytes> digest = digest_text ? sha256_from_hex(*digest_text) : std::nullopt;
    if (!digest) {
        read.problem = "its \"chunks\" names no \"sha256\" of 64 hexadecimal digits";
        return read;
    }
    const std::optional<Json>& size = member->size;
    if (!size || !size->is_number_unsigned() || size->get<std::uint64_t>() > max_chunk_index_size) {
        read.problem = "its \"chunks\" names no \"size\" of at most " + std::to_string(max_chunk_index_size) + " bytes";
        return read;
    }
    read.source = ChunkSource{*url, *digest, size->get<std::uint64_t>()};
    return read;
}

ChunkIndexFetch fetch_chunk_index(HttpClient& client, const ChunkSource& source)
{
    ChunkIndexFetch fetched;
    std::string body;
    bool too_long = false;
    fetched.transfer = client.get(source.url, [&](std::string_view piece) {
        if (piece.size() > source.size - body.size()) {
            too_long = true;
            return false;
        }
        body.append(piece);
        return true;
    });
    const TransferResult& transfer = fetched.transfer;
    if (too_long)
        fetched.problem = "the chunk index is longer than its stated " + std::to_string(source.size) + " bytes";
    else if (!transfer.ok())
        fetched.problem = "the chunk index could not be fetched: "
                          + (transfer.reason.empty() ? std::string("the transfer failed") : transfer.reason);
    else if (transfer.http_status != 200)
        fetched.problem = "the chunk index answers HTTP " + std::to_string(transfer.http_status);
    else if (body.size() != source.size)
        fetched.problem = "the chunk index is " + std::to_string(body.size()) + " bytes, its entry states "
                          + std::to_string(source.size);
    else if (sha256_bytes(body) != source.sha256)
        fetched.problem = "the chunk index's SHA-256 is " + hex_text(sha256_bytes(body)) + ", its entry states "
                          + hex_text(source.sha256);
    if (!fetched.problem.empty())
        return fetched;
    ChunkIndexRead read = read_chunk_index(body);
    if (!read.index) {
        fetched.problem = "the chunk index cannot be read: " + read.reason;
        return fetched;
    }
    fetched.index = std::move(read.index);
    return fetched;
}

std::optional<std::string> index_mismatch(const ChunkIndex& index, std::optional<std::uint64_t> size,
                                          std::string_view sha256)
{
    if (size && index.file_size != *size)
        return "the chunk index describes a file of " + std::to_string(index.file_size) + " bytes, the entry states "
               + std::to_string(*size);
    const std::optional<Sha256Bytes> listed = sha256_from_hex(sha256);
    if (!listed || *listed != index.file_digest)
        return "the chunk index describes a file whose SHA-256 is " + hex_text(index.file_digest)
               + ", the entry lists " + std::string(sha256);
    return std::nullopt;
}

}  // namespace velmora
