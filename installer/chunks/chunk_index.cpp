#include "installer/chunks/chunk_index.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velmora {

namespace {

constexpr std::string_view magic = "VLMCHNK1";

void put_u32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

void put_u64(std::string& out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

void put_digest(std::string& out, const Sha256Bytes& digest)
{
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Reads fixed-size fields front to back; the caller has checked that they are all there.
class Fields {
public:
    explicit Fields(std::string_view bytes) : bytes_(bytes) {}

    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    std::uint64_t u64() { return number(8); }
    Sha256Bytes digest()
    {
        Sha256Bytes digest{};
        std::memcpy(digest.data(), bytes_.data() + at_, digest.size());
        at_ += digest.size();
        return digest;
    }
    void skip(std::size_t count) { at_ += count; }

private:
    std::uint64_t number(int size)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
        at_ += size;
        return value;
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
};

ChunkIndexRead refused(std::string reason)
{
    ChunkIndexRead read;
    read.reason = std::move(reason);
    return read;
}

}  // namespace

std::string chunk_index_bytes(const ChunkIndex& index)
{
    std::string out;
    out.reserve(chunk_index_header_size + index.chunks.size() * chunk_index_entry_size);
    out.append(magic);
    put_u32(out, gear_chunker);
    put_u32(out, index.parameters.min_size);
    put_u32(out, index.parameters.average_size);
    put_u32(out, index.parameters.max_size);
    put_u64(out, index.file_size);
    put_digest(out, index.file_digest);
    put_u64(out, index.chunks.size());
    for (const ChunkRecord& chunk : index.chunks) {
        put_u64(out, chunk.offset);
        put_u32(out, chunk.length);
        put_digest(out, chunk.digest);
    }
    return out;
}

ChunkIndexMade make_chunk_index(FileReader& reader, const ChunkParameters& parameters)
{
    ChunkIndexMade made;
    made.index.parameters = parameters;
    const FileChunksResult walked = walk_file_chunks(reader, parameters, true, [&](const ChunkRecord& chunk) {
        made.index.chunks.push_back(chunk);
        return made.index.chunks.size() <= max_index_chunks;
    });
    if (!walked.error.empty())
        made.error = walked.error;
    else if (walked.stopped)
        made.error = "the file has more than " + std::to_string(max_index_chunks) + " chunks";
    made.index.file_size = walked.size;
    if (walked.digest)
        made.index.file_digest = *walked.digest;
    return made;
}

ChunkIndexRead read_chunk_index(std::string_view bytes)
{
    if (bytes.size() < chunk_index_header_size)
        return refused("the index is " + std::to_string(bytes.size()) + " bytes, shorter than its header");
    if (bytes.substr(0, magic.size()) != magic)
        return refused("the index does not begin with \"" + std::string(magic) + "\"");
    Fields fields(bytes.substr(magic.size()));
    ChunkIndex index;
    if (const std::uint32_t chunker = fields.u32(); chunker != gear_chunker)
        return refused("the index names chunker " + std::to_string(chunker) + ", which this installer does not have");
    index.parameters.min_size = fields.u32();
    index.parameters.average_size = fields.u32();
    index.parameters.max_size = fields.u32();
    if (const auto problem = parameter_problem(index.parameters))
        return refused("the index's chunk sizes cannot be used: " + *problem);
    index.file_size = fields.u64();
    index.file_digest = fields.digest();
    const std::uint64_t count = fields.u64();
    if (count > max_index_chunks)
        return refused("the index lists " + std::to_string(count) + " chunks, more than "
                       + std::to_string(max_index_chunks));
    // The count is bounded, so the product cannot overflow.
    if (bytes.size() != chunk_index_header_size + count * chunk_index_entry_size)
        return refused("the index is " + std::to_string(bytes.size()) + " bytes, its header and "
                       + std::to_string(count) + " chunks need "
                       + std::to_string(chunk_index_header_size + count * chunk_index_entry_size));
    // Every chunk but the last holds at least the least size, so the count follows from the
    // size; checked here so that nothing is reserved for chunks that cannot be.
    const std::uint64_t possible = index.file_size == 0 ? 0 : (index.file_size - 1) / index.parameters.min_size + 1;
    const std::uint64_t needed = index.file_size == 0 ? 0 : (index.file_size - 1) / index.parameters.max_size + 1;
    if (count > possible || count < needed)
        return refused("the index lists " + std::to_string(count) + " chunks for a file of "
                       + std::to_string(index.file_size) + " bytes");
    try {
        index.chunks.reserve(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return refused("no memory for " + std::to_string(count) + " chunks");
    }
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        ChunkRecord chunk;
        chunk.offset = fields.u64();
        const std::uint32_t length = fields.u32();
        chunk.length = length;
        chunk.digest = fields.digest();
        const bool last = i + 1 == count;
        if (chunk.offset != offset)
            return refused("chunk " + std::to_string(i) + " starts at byte " + std::to_string(chunk.offset)
                           + ", where the chunks before it end at " + std::to_string(offset));
        if (length == 0 || length > index.parameters.max_size || (!last && length < index.parameters.min_size))
            return refused("chunk " + std::to_string(i) + " is " + std::to_string(length)
                           + " bytes, outside the index's chunk sizes");
        // Each length is at most largest_max_chunk and the count at most max_index_chunks:
        // the sum stays far below overflow.
        offset += length;
        if (offset > index.file_size)
            return refused("chunk " + std::to_string(i) + " ends past the file's " + std::to_string(index.file_size)
                           + " bytes");
        index.chunks.push_back(chunk);
    }
    if (offset != index.file_size)
        return refused("the chunks cover " + std::to_string(offset) + " bytes of a file of "
                       + std::to_string(index.file_size));
    ChunkIndexRead read;
    read.index = std::move(index);
    return read;
}

}  // namespace velmora
