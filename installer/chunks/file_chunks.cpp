#include "installer/chunks/file_chunks.h"

#include "installer/files/file_reader.h"

namespace velmora {

ChunkDigester::ChunkDigester(const ChunkParameters& parameters, bool whole_digest) : chunker_(parameters)
{
    chunk_digest_.emplace();
    if (whole_digest)
        whole_.emplace();
}

bool ChunkDigester::update(std::string_view bytes, const ChunkReceiver& receiver)
{
    if (whole_)
        whole_->update(bytes);
    while (!bytes.empty()) {
        const ChunkCut cut = chunker_.feed(bytes);
        chunk_digest_->update(bytes.substr(0, cut.consumed));
        size_ += cut.consumed;
        bytes.remove_prefix(cut.consumed);
        if (cut.boundary && !end_chunk(receiver))
            return false;
    }
    return true;
}

bool ChunkDigester::finish(const ChunkReceiver& receiver)
{
    return size_ == chunk_start_ || end_chunk(receiver);
}

Sha256Bytes ChunkDigester::whole_digest()
{
    return whole_ ? whole_->bytes_digest() : Sha256Bytes{};
}

bool ChunkDigester::end_chunk(const ChunkReceiver& receiver)
{
    ChunkRecord record;
    record.offset = chunk_start_;
    record.length = static_cast<std::uint32_t>(size_ - chunk_start_);
    record.digest = chunk_digest_->bytes_digest();
    chunk_digest_.emplace();
    chunk_start_ = size_;
    return receiver(record);
}

FileChunksResult walk_file_chunks(FileReader& reader, const ChunkParameters& parameters, bool whole_digest,
                                  const ChunkReceiver& receiver)
{
    FileChunksResult result;
    if (!reader.is_open()) {
        result.error = reader.error().empty() ? "the file cannot be opened" : reader.error();
        return result;
    }
    ChunkDigester digester(parameters, whole_digest);
    std::string_view block;
    while (reader.read(block) && !block.empty()) {
        if (!digester.update(block, receiver)) {
            result.stopped = true;
            result.size = digester.size();
            return result;
        }
    }
    if (!reader.error().empty()) {
        result.error = reader.error();
        return result;
    }
    result.stopped = !digester.finish(receiver);
    result.size = digester.size();
    if (whole_digest && !result.stopped)
        result.digest = digester.whole_digest();
    return result;
}

}  // namespace velmora
