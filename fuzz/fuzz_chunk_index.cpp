// The chunk index as the installer reads it from a server: whatever it accepts must be one
// header and its chunks, covering the stated size from byte 0 without gap or overlap within the
// stated bounds, and must write back to the very same bytes. The same input, taken as file
// content, goes through the chunker, whose cuts must keep their bounds however it is fed.
#include "installer/chunks/chunk_index.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check_cuts(std::string_view bytes, const velmora::ChunkParameters& parameters)
{
    velmora::Chunker whole(parameters);
    velmora::Chunker bytewise(parameters);
    std::string_view rest = bytes;
    std::size_t at = 0;
    while (!rest.empty()) {
        const velmora::ChunkCut cut = whole.feed(rest);
        if (cut.consumed == 0 || cut.consumed > parameters.max_size)
            std::abort();
        // The same bytes fed one at a time must end the chunk at the same place.
        for (std::size_t i = 0; i < cut.consumed; ++i) {
            const velmora::ChunkCut step = bytewise.feed(bytes.substr(at + i, 1));
            if (step.consumed != 1 || step.boundary != (cut.boundary && i + 1 == cut.consumed))
                std::abort();
        }
        at += cut.consumed;
        rest.remove_prefix(cut.consumed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_cuts(bytes, {4096, 8192, 16384});

    const velmora::ChunkIndexRead read = velmora::read_chunk_index(bytes);
    if (!read.index) {
        if (read.reason.empty())
            std::abort();  // a refusal always says why
        return 0;
    }
    const velmora::ChunkIndex& index = *read.index;
    if (velmora::parameter_problem(index.parameters))
        std::abort();
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const velmora::ChunkRecord& chunk = index.chunks[i];
        const bool last = i + 1 == index.chunks.size();
        if (chunk.offset != offset || chunk.length == 0 || chunk.length > index.parameters.max_size
            || (!last && chunk.length < index.parameters.min_size))
            std::abort();
        offset += chunk.length;
    }
    if (offset != index.file_size || index.chunks.size() > velmora::max_index_chunks)
        std::abort();
    // One meaning, one spelling.
    if (velmora::chunk_index_bytes(index) != bytes)
        std::abort();
    return 0;
}
