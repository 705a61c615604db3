// The chunk index as the server sends it: what the publisher writes reads back the same, and
// every index that breaks a rule of the format is refused with its reason.
#include "installer/chunks/chunk_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace velmora {
namespace {

ChunkIndex sample_index(std::uint64_t size)
{
    ChunkIndex index;
    index.parameters = default_chunk_parameters;
    index.file_size = size;
    index.file_digest = sha256_bytes("file");
    for (std::uint64_t offset = 0; offset < size;) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(40000, size - offset));
        index.chunks.push_back(ChunkRecord{offset, length, sha256_bytes(std::to_string(offset))});
        offset += length;
    }
    return index;
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void put_u64(std::string& bytes, std::size_t at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Where the fields stand in the bytes.
constexpr std::size_t chunker_at = 8;
constexpr std::size_t min_at = 12;
constexpr std::size_t average_at = 16;
constexpr std::size_t max_at = 20;
constexpr std::size_t file_size_at = 24;
constexpr std::size_t count_at = 64;
std::size_t chunk_at(std::size_t i)
{
    return chunk_index_header_size + i * chunk_index_entry_size;
}

TEST(ChunkIndexFormat, ReadsBackWhatIsWritten)
{
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{40000}, std::uint64_t{1000001}}) {
        const ChunkIndex index = sample_index(size);
        const std::string bytes = chunk_index_bytes(index);
        EXPECT_EQ(bytes.size(), chunk_index_header_size + index.chunks.size() * chunk_index_entry_size);
        const ChunkIndexRead read = read_chunk_index(bytes);
        ASSERT_TRUE(read.index) << read.reason;
        EXPECT_EQ(read.index->parameters, index.parameters);
        EXPECT_EQ(read.index->file_size, size);
        EXPECT_EQ(read.index->file_digest, index.file_digest);
        EXPECT_EQ(read.index->chunks, index.chunks);
    }
}

struct HostileIndex {
    friend void PrintTo(const HostileIndex& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::function<void(std::string&)> damage;
    std::string reason_part;
};

class HostileIndexes : public ::testing::TestWithParam<HostileIndex> {};

TEST_P(HostileIndexes, AreRefusedWithTheirReason)
{
    std::string bytes = chunk_index_bytes(sample_index(200000));  // five chunks of 40,000 bytes
    GetParam().damage(bytes);
    const ChunkIndexRead read = read_chunk_index(bytes);
    EXPECT_FALSE(read.index);
    EXPECT_NE(read.reason.find(GetParam().reason_part), std::string::npos) << read.reason;
}

INSTANTIATE_TEST_SUITE_P(
    ChunkIndexFormat, HostileIndexes,
    ::testing::Values(
        HostileIndex{"empty", [](std::string& b) { b.clear(); }, "shorter than its header"},
        HostileIndex{"header_cut_short", [](std::string& b) { b.resize(71); }, "shorter than its header"},
        HostileIndex{"other_text_in_front", [](std::string& b) { b[0] = 'X'; }, "does not begin with"},
        HostileIndex{"json_instead", [](std::string& b) { b = std::string(100, ' ').replace(0, 1, "{"); },
                     "does not begin with"},
        HostileIndex{"unknown_chunker", [](std::string& b) { put_u32(b, chunker_at, 2); }, "chunker 2"},
        HostileIndex{"least_size_too_small", [](std::string& b) { put_u32(b, min_at, 1024); }, "least chunk size"},
        HostileIndex{"largest_size_too_large", [](std::string& b) { put_u32(b, max_at, 64 << 20); },
                     "largest chunk size"},
        HostileIndex{"average_not_a_power_of_two", [](std::string& b) { put_u32(b, average_at, 40000); },
                     "not a power of two"},
        HostileIndex{"sizes_out_of_order", [](std::string& b) { put_u32(b, min_at, 65536); }, "least < average"},
        HostileIndex{"count_beyond_the_limit", [](std::string& b) { put_u64(b, count_at, max_index_chunks + 1); },
                     "more than"},
        HostileIndex{"count_near_overflow", [](std::string& b) { put_u64(b, count_at, ~std::uint64_t{0} / 44 + 2); },
                     "more than"},
        HostileIndex{"count_above_the_chunks_there", [](std::string& b) { put_u64(b, count_at, 6); }, "need"},
        HostileIndex{"a_byte_too_many", [](std::string& b) { b.push_back('\0'); }, "need"},
        HostileIndex{"last_chunk_cut_short", [](std::string& b) { b.resize(b.size() - 1); }, "need"},
        HostileIndex{"count_that_the_file_size_cannot_hold",
                     [](std::string& b) { put_u64(b, file_size_at, 100); }, "chunks for a file of 100 bytes"},
        HostileIndex{"fewer_chunks_than_the_size_needs",
                     [](std::string& b) { put_u64(b, file_size_at, std::uint64_t{1} << 40); }, "chunks for a file of"},
        HostileIndex{"huge_file_size", [](std::string& b) { put_u64(b, file_size_at, ~std::uint64_t{0}); },
                     "chunks for a file of"},
        HostileIndex{"gap_between_chunks", [](std::string& b) { put_u64(b, chunk_at(2), 80001); },
                     "starts at byte 80001"},
        HostileIndex{"overlapping_chunks", [](std::string& b) { put_u64(b, chunk_at(1), 39999); },
                     "starts at byte 39999"},
        HostileIndex{"first_chunk_not_at_zero", [](std::string& b) { put_u64(b, chunk_at(0), 1); },
                     "starts at byte 1"},
        HostileIndex{"empty_chunk", [](std::string& b) { put_u32(b, chunk_at(4) + 8, 0); }, "outside the index's"},
        HostileIndex{"chunk_longer_than_the_largest", [](std::string& b) { put_u32(b, chunk_at(0) + 8, 200000); },
                     "outside the index's"},
        HostileIndex{"chunk_shorter_than_the_least", [](std::string& b) { put_u32(b, chunk_at(1) + 8, 100); },
                     "outside the index's"},
        HostileIndex{"chunks_past_the_file", [](std::string& b) { put_u64(b, file_size_at, 199999); },
                     "ends past the file"},
        HostileIndex{"chunks_short_of_the_file", [](std::string& b) { put_u64(b, file_size_at, 200001); },
                     "cover 200000 bytes of a file of 200001"}),
    [](const auto& info) { return info.param.name; });

TEST(ChunkIndexFormat, AnEmptyFileHasNoChunksAndAFileWithBytesHasSome)
{
    ASSERT_TRUE(read_chunk_index(chunk_index_bytes(sample_index(0))).index);
    std::string bytes = chunk_index_bytes(sample_index(0));
    put_u64(bytes, file_size_at, 10);
    EXPECT_FALSE(read_chunk_index(bytes).index);
}

}  // namespace
}  // namespace velmora
