// The content-defined chunker: the same cuts however the bytes are fed, cuts within their
// bounds, and cuts that follow the content, so that an edit moves only the boundaries near it.
#include "installer/chunks/chunk_index.h"
#include "installer/chunks/file_chunks.h"
#include "installer/files/file_reader.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace velmora {
namespace {

// The chunker's rule written the plain way, one byte at a time: the reference the fast one
// must match cut for cut.
std::vector<std::uint64_t> reference_cuts(std::string_view bytes, const ChunkParameters& p)
{
    std::uint64_t gear[256];
    std::uint64_t state = 0x56454c4d4f524131ULL;
    for (auto& value : gear) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        value = z ^ (z >> 31);
    }
    unsigned bits = 0;
    while ((std::uint32_t{1} << bits) < p.average_size)
        ++bits;
    const auto mask = [](unsigned n) { return (~std::uint64_t{0} << (64 - n)) >> 1; };
    std::vector<std::uint64_t> cuts;
    std::uint64_t start = 0;
    while (start < bytes.size()) {
        std::uint64_t hash = 0;
        std::uint64_t length = p.min_size;
        std::uint64_t end = 0;
        for (; start + length < bytes.size() + 0 && length < p.max_size;) {
            hash = (hash << 1) + gear[static_cast<unsigned char>(bytes[start + length])];
            ++length;
            if ((hash & (length <= p.average_size ? mask(bits + 2) : mask(bits - 2))) == 0) {
                end = start + length;
                break;
            }
        }
        if (end == 0)
            end = std::min<std::uint64_t>(start + std::min<std::uint64_t>(length, p.max_size), bytes.size());
        cuts.push_back(end);
        start = end;
    }
    return cuts;
}

std::vector<std::uint64_t> cuts_fed_by(std::string_view bytes, const ChunkParameters& parameters, std::size_t piece)
{
    Chunker chunker(parameters);
    std::vector<std::uint64_t> cuts;
    std::uint64_t position = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::string_view rest = bytes.substr(at, piece);
        while (!rest.empty()) {
            const ChunkCut cut = chunker.feed(rest);
            position += cut.consumed;
            rest.remove_prefix(cut.consumed);
            if (cut.boundary)
                cuts.push_back(position);
        }
    }
    if (chunker.pending() > 0)
        cuts.push_back(position);
    return cuts;
}

struct ChunkerCase {
    friend void PrintTo(const ChunkerCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    ChunkParameters parameters;
    /// Made when the case runs: test parameters are built, and copied, in every test process.
    std::function<std::string()> bytes;
};

class ChunkerCuts : public ::testing::TestWithParam<ChunkerCase> {};

TEST_P(ChunkerCuts, MatchTheByteByByteRuleHoweverTheBytesAreFed)
{
    const ChunkerCase& c = GetParam();
    const std::string bytes = c.bytes();
    const std::vector<std::uint64_t> expected = reference_cuts(bytes, c.parameters);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4095}, std::size_t{65536},
                                    std::size_t{131072}, bytes.size() + 1}) {
        EXPECT_EQ(cuts_fed_by(bytes, c.parameters, piece), expected) << "fed in pieces of " << piece;
    }
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::uint64_t length = expected[i] - start;
        EXPECT_LE(length, c.parameters.max_size);
        if (i + 1 < expected.size()) {
            EXPECT_GE(length, c.parameters.min_size);
        }
        start = expected[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ChunkerCuts,
    ::testing::Values(
        ChunkerCase{"random_default", default_chunk_parameters, [] { return test::random_bytes(3 << 20, 1); }},
        ChunkerCase{"random_small_bounds", {4096, 8192, 16384}, [] { return test::random_bytes(1 << 20, 2); }},
        ChunkerCase{"random_wide_bounds", {16384, 65536, 262144}, [] { return test::random_bytes(3 << 20, 3); }},
        ChunkerCase{"zeros_end_at_the_largest_size", default_chunk_parameters, [] { return std::string(1 << 20, '\0'); }},
        ChunkerCase{"shorter_than_the_least_size", default_chunk_parameters, [] { return test::random_bytes(5000, 4); }},
        ChunkerCase{"one_byte", default_chunk_parameters, [] { return std::string("x"); }},
        ChunkerCase{"nothing", default_chunk_parameters, [] { return std::string(); }}),
    [](const auto& info) { return info.param.name; });

std::set<std::string> chunk_digests(std::string_view bytes)
{
    std::set<std::string> digests;
    ChunkDigester digester(default_chunk_parameters, false);
    const auto keep = [&](const ChunkRecord& chunk) {
        digests.insert(hex_text(chunk.digest));
        return true;
    };
    digester.update(bytes, keep);
    digester.finish(keep);
    return digests;
}

TEST(Chunker, AnInsertionOrDeletionMovesOnlyTheBoundariesNearIt)
{
    const std::string before = test::random_bytes(8 << 20, 5);
    std::string after = before;
    after.insert(3 << 20, "seventeen bytes!!");
    after.erase(6 << 20, 1000);
    const std::set<std::string> old_chunks = chunk_digests(before);
    const std::set<std::string> new_chunks = chunk_digests(after);
    std::size_t changed = 0;
    for (const auto& digest : new_chunks)
        changed += !old_chunks.contains(digest);
    // Each edit replaces the chunk it falls in, and now and then its neighbour.
    EXPECT_GE(changed, 2U);
    EXPECT_LE(changed, 6U) << "of " << new_chunks.size();
}

TEST(Chunker, ParametersOutsideTheFormatsBoundsAreNamed)
{
    EXPECT_FALSE(parameter_problem(default_chunk_parameters));
    EXPECT_FALSE(parameter_problem({4096, 8192, 4 << 20}));
    EXPECT_TRUE(parameter_problem({4095, 8192, 16384}));
    EXPECT_TRUE(parameter_problem({4096, 8192, (4 << 20) + 1}));
    EXPECT_TRUE(parameter_problem({8192, 8192, 16384}));
    EXPECT_TRUE(parameter_problem({8192, 16384, 16384}));
    EXPECT_TRUE(parameter_problem({8192, 24576, 65536}));
    EXPECT_TRUE(parameter_problem({0, 0, 0}));
}

TEST(ChunkDigester, DigestsEachChunkAndTheWholeStream)
{
    const std::string bytes = test::random_bytes(2 << 20, 6);
    ChunkDigester digester(default_chunk_parameters, true);
    std::vector<ChunkRecord> chunks;
    const auto keep = [&](const ChunkRecord& chunk) {
        chunks.push_back(chunk);
        return true;
    };
    for (std::size_t at = 0; at < bytes.size(); at += 100000)
        ASSERT_TRUE(digester.update(std::string_view(bytes).substr(at, 100000), keep));
    ASSERT_TRUE(digester.finish(keep));
    EXPECT_EQ(digester.whole_digest(), sha256_bytes(bytes));
    std::uint64_t offset = 0;
    for (const ChunkRecord& chunk : chunks) {
        EXPECT_EQ(chunk.offset, offset);
        EXPECT_EQ(chunk.digest, sha256_bytes(std::string_view(bytes).substr(chunk.offset, chunk.length)));
        offset += chunk.length;
    }
    EXPECT_EQ(offset, bytes.size());
}

TEST(ChunkDigester, AReceiverThatStopsEndsTheWalk)
{
    const test::TempDir folder;
    test::write_file(folder / "file", test::random_bytes(1 << 20, 7));
    FileReader reader(folder / "file");
    int heard = 0;
    const FileChunksResult walked = walk_file_chunks(reader, default_chunk_parameters, true, [&](const ChunkRecord&) {
        return ++heard < 2;
    });
    EXPECT_TRUE(walked.stopped);
    EXPECT_TRUE(walked.error.empty());
    EXPECT_FALSE(walked.digest);
    EXPECT_EQ(heard, 2);
}

TEST(ChunkIndexMaking, AFileIsIndexedInOnePassAndReadsBack)
{
    const test::TempDir folder;
    const std::string bytes = test::random_bytes(3 << 20, 8);
    test::write_file(folder / "file", bytes);
    FileReader reader(folder / "file");
    const ChunkIndexMade made = make_chunk_index(reader);
    ASSERT_TRUE(made.error.empty()) << made.error;
    EXPECT_EQ(made.index.file_size, bytes.size());
    EXPECT_EQ(hex_text(made.index.file_digest), test::sha256_of(bytes));
    EXPECT_GT(made.index.chunks.size(), 40U);
    const ChunkIndexRead read = read_chunk_index(chunk_index_bytes(made.index));
    ASSERT_TRUE(read.index) << read.reason;
    EXPECT_EQ(read.index->chunks, made.index.chunks);
    EXPECT_EQ(read.index->parameters, default_chunk_parameters);

    FileReader missing(folder / "none");
    EXPECT_FALSE(make_chunk_index(missing).error.empty());
}

}  // namespace
}  // namespace velmora
