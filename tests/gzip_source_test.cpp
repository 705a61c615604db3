// GzipSource reads the file in fixed blocks; where one member ends and the next begins must
// not depend on where those blocks happen to fall.
#include "installer/archive/gzip_source.h"
#include "tests/support/archives.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t boundary = FileReader::block_size;

// Bytes that a stored block keeps as they are, different at every offset.
std::string payload(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

struct Decompressed {
    std::string bytes;
    std::optional<std::string> error;  ///< why the source failed, if it did
};

Decompressed decompress(const fs::path& path, GzipSource::Inflater inflater)
{
    FileReader file(path);
    GzipSource source(file, inflater);
    if (!source.open_error().empty())
        return {{}, source.open_error()};
    Decompressed out;
    for (;;) {
        const void* block = nullptr;
        const long size = source.read(&block);
        if (size < 0) {
            out.error = source.error();
            return out;
        }
        if (size == 0)
            return out;
        out.bytes.append(static_cast<const char*>(block), static_cast<std::size_t>(size));
    }
}

// What follows a first member that ends `end_offset` bytes from the first block boundary.
struct SplitCase {
    friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::ptrdiff_t end_offset;
    enum class Next { member, two_members, bytes } next;
    std::string tail;  ///< for `bytes`: what stands after the first member
    bool reads;        ///< whether the whole file reads without an error
};

class GzipMemberSplit : public ::testing::TestWithParam<std::tuple<GzipSource::Inflater, SplitCase>> {};

TEST_P(GzipMemberSplit, EveryMemberIsReadWhereverTheBlocksFall)
{
    const SplitCase& c = std::get<1>(GetParam());
    const std::string first = payload(boundary - 4096, 1);
    const std::string second = payload(3000, 2);
    const std::string third = payload(5000, 3);
    std::string file = test::gzip_member_of_size(first, static_cast<std::size_t>(boundary + c.end_offset));
    std::string expected = first;
    switch (c.next) {
    case SplitCase::Next::member:
        file += test::gzip_member(second, 0);
        expected += second;
        break;
    case SplitCase::Next::two_members: {
        // The second member ends one byte before the next boundary too.
        file += test::gzip_member_of_size(second + payload(boundary - 8192, 4), 2 * boundary - file.size() - 1);
        expected += second + payload(boundary - 8192, 4);
        file += test::gzip_member(third);
        expected += third;
        break;
    }
    case SplitCase::Next::bytes:
        file += c.tail;
        break;
    }
    test::TempDir work;
    test::write_file(work / "a.gz", file);
    const Decompressed got = decompress(work / "a.gz", std::get<0>(GetParam()));
    EXPECT_EQ(!got.error.has_value(), c.reads) << got.error.value_or("read whole");
    if (c.reads) {
        EXPECT_EQ(got.bytes.size(), expected.size());
        EXPECT_TRUE(got.bytes == expected) << "the decompressed stream differs";
    }
}

std::vector<SplitCase> split_cases()
{
    std::vector<SplitCase> cases;
    for (std::ptrdiff_t offset = -3; offset <= 3; ++offset) {
        const std::string at = (offset < 0 ? "minus_" : "plus_") + std::to_string(offset < 0 ? -offset : offset);
        cases.push_back({"next_member_at_" + at, offset, SplitCase::Next::member, "", true});
    }
    cases.push_back({"three_members_two_ends_before_boundaries", -1, SplitCase::Next::two_members, "", true});
    // After the last member gzip ignores what is not another member's magic, and so does the source.
    cases.push_back({"trailing_zeros_across_the_boundary", -1, SplitCase::Next::bytes, std::string(600, '\0'), true});
    cases.push_back({"half_a_magic_at_the_end_of_the_file", -1, SplitCase::Next::bytes, "\x1f", true});
    cases.push_back({"half_a_magic_then_other_bytes", -1, SplitCase::Next::bytes, std::string("\x1f\x00\x00", 3), true});
    cases.push_back({"one_stray_byte_then_the_end", -2, SplitCase::Next::bytes, "x", true});
    // The magic promises a member: one that is not there is damage, on whichever side it starts.
    cases.push_back({"magic_without_a_member_across_the_boundary", -1, SplitCase::Next::bytes,
                     std::string("\x1f\x8b\x08\x00garbage", 11), false});
    cases.push_back({"magic_without_a_member_before_the_boundary", -3, SplitCase::Next::bytes,
                     std::string("\x1f\x8b\x08\x00garbage", 11), false});
    cases.push_back({"magic_alone_at_the_end_across_the_boundary", -1, SplitCase::Next::bytes, "\x1f\x8b", false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Blocks, GzipMemberSplit,
                         ::testing::Combine(::testing::Values(GzipSource::Inflater::fastest,
                                                              GzipSource::Inflater::zlib),
                                            ::testing::ValuesIn(split_cases())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == GzipSource::Inflater::zlib ? "zlib_"
                                                                                                      : "fastest_")
                                    + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace velmora
