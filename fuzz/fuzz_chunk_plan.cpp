// The chunk planner over an index a server crafts and the old copy a folder holds. The input
// is a chunk count, each chunk's digest (one of the old copy's own chunks, or a crafted one
// that shares all but its last bytes with every other crafted one, as digests aimed at a hash
// table would) and then the old copy's bytes. Whatever it is given, a chunk the plan takes
// from the old copy must hold that chunk's digest there, the reused and fetched bytes must
// add up to what the build writes, and planning must end quickly (libFuzzer's timeout): the
// seed "collisions.bin" lists 65,535 crafted digests.
#include "fuzz/fuzz_support.h"
#include "installer/chunks/chunk_index.h"
#include "installer/engine/chunk_update.h"
#include "installer/files/file_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr velmora::ChunkParameters parameters{4096, 8192, 16384};

std::vector<velmora::ChunkRecord> old_chunks(const std::string& old_copy)
{
    std::vector<velmora::ChunkRecord> chunks;
    velmora::ChunkDigester digester(parameters, false);
    const auto keep = [&](const velmora::ChunkRecord& chunk) {
        chunks.push_back(chunk);
        return true;
    };
    digester.update(old_copy, keep);
    digester.finish(keep);
    return chunks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t count = data[0] | (std::size_t{data[1]} << 8);
    const std::size_t start_chunk = data[2];
    if (size < 3 + 2 * count)
        return 0;
    const std::uint8_t* choices = data + 3;
    const std::string old_copy(reinterpret_cast<const char*>(choices + 2 * count), size - 3 - 2 * count);
    const std::vector<velmora::ChunkRecord> found = old_chunks(old_copy);

    velmora::ChunkPlan plan;
    plan.index.parameters = parameters;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t choice = static_cast<std::uint16_t>(choices[2 * i] | (choices[2 * i + 1] << 8));
        velmora::ChunkRecord chunk;
        chunk.offset = plan.index.file_size;
        if (choice < 0x8000 && !found.empty()) {
            const velmora::ChunkRecord& old = found[choice % found.size()];
            chunk.length = old.length;
            chunk.digest = old.digest;
        } else {
            chunk.length = parameters.min_size;
            chunk.digest.fill(0xa5);
            std::memcpy(chunk.digest.data() + chunk.digest.size() - sizeof choice, &choice, sizeof choice);
        }
        plan.index.file_size += chunk.length;
        plan.index.chunks.push_back(chunk);
    }

    velmora::fuzz::Scratch scratch;
    const auto path = scratch.write("old", reinterpret_cast<const std::uint8_t*>(old_copy.data()), old_copy.size());
    velmora::FileReader reader(path);
    const std::uint64_t start = start_chunk < plan.index.chunks.size() ? plan.index.chunks[start_chunk].offset + 1 : 0;
    const velmora::ChunkPlanning planning = velmora::plan_chunks(reader, start, plan);
    if (planning.end != velmora::ChunkPlanning::End::planned)
        std::abort();
    if (plan.local.size() != plan.index.chunks.size() || plan.start != std::min(start, plan.index.file_size))
        std::abort();
    if (plan.reused + plan.to_fetch != plan.index.file_size - plan.start)
        std::abort();
    if (plan.requests > plan.index.chunks.size() || (plan.to_fetch > 0) != (plan.requests > 0))
        std::abort();
    for (std::size_t i = plan.first; i < plan.index.chunks.size(); ++i) {
        const auto& place = plan.local[i];
        if (!place)
            continue;
        const velmora::ChunkRecord& chunk = plan.index.chunks[i];
        if (*place + chunk.length > old_copy.size()
            || velmora::sha256_bytes(std::string_view(old_copy).substr(*place, chunk.length)) != chunk.digest)
            std::abort();
    }
    return 0;
}
