// Damaged or ambiguous archives never count as unpacked: every read is checked end to end.
#include "installer/archive/archive_extract.h"
#include "installer/archive/zip_archive.h"
#include "tests/support/archives.h"
#include "tests/support/failure_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <map>

namespace velmora {
namespace {

using test::Member;
using test::ZipLayout;
using test::ZipRecord;
namespace fs = std::filesystem;

// Everything below a folder, as names and contents.
std::map<std::string, std::string> tree_of(const fs::path& root)
{
    std::map<std::string, std::string> seen;
    for (const auto& item : fs::recursive_directory_iterator(root))
        seen[fs::relative(item.path(), root).string()] = item.is_directory() ? "/" : test::read_file(item.path());
    return seen;
}

std::optional<std::string> extract(const fs::path& archive, const fs::path& destination,
                                   GzipSource::Inflater inflater = GzipSource::Inflater::fastest)
{
    FileReader file(archive);
    const InstallFolder folder(destination);
    ConfinedTree tree(folder);
    if (archive.extension() == ".zip")
        return test::text_of(extract_zip(file, tree, Profile{"posix"}));
    return test::text_of(extract_tar_gz(file, tree, Profile{"posix"}, inflater));
}

struct ZipCase {
    friend void PrintTo(const ZipCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    ZipLayout layout;
    bool unpacks;
    std::map<std::string, std::string> tree;  ///< what the folder holds afterwards
};

class ZipIntegrity : public ::testing::TestWithParam<ZipCase> {};

TEST_P(ZipIntegrity, TheCentralDirectoryIsTheOneAuthority)
{
    test::TempDir work;
    fs::create_directories(work / "out");
    test::write_file(work / "a.zip", test::pack_zip(GetParam().layout));
    const auto failure = extract(work / "a.zip", work / "out");
    EXPECT_EQ(!failure.has_value(), GetParam().unpacks) << failure.value_or("unpacked");
    EXPECT_EQ(tree_of(work / "out"), GetParam().tree);
}

const std::string java = std::string(5000, 'J') + "java.exe";
const std::string packed_text = [] {
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "text packed with a method of its own " + std::to_string(i) + "\n";
    return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Archives, ZipIntegrity,
    ::testing::Values(
        ZipCase{"whole_stored_and_deflated",
                {{ZipRecord{"jdk/bin/java.exe", java}, ZipRecord{"jdk/lib/modules", java, true}}},
                true,
                {{"jdk", "/"}, {"jdk/bin", "/"}, {"jdk/bin/java.exe", java}, {"jdk/lib", "/"}, {"jdk/lib/modules", java}}},
        ZipCase{"wrong_crc_stored",
                {{ZipRecord{"first", "kept"}, ZipRecord{"jdk/bin/java.exe", java, false, 0, 0x12345678}}},
                false,
                {{"jdk", "/"}, {"jdk/bin", "/"}}},
        ZipCase{"wrong_crc_deflated",
                {{ZipRecord{"jdk/bin/java.exe", java, true, 0, 0x12345678}}},
                false,
                {{"jdk", "/"}, {"jdk/bin", "/"}}},
        ZipCase{"duplicates_in_directory_order",
                {{ZipRecord{"x", "A's content"}, ZipRecord{"x", "B's content"}}, std::vector<std::size_t>{1, 0}},
                true,
                {{"x", "A's content"}}},
        ZipCase{"local_method_disagrees",
                {{ZipRecord{"a", "content", true, 0, std::nullopt, std::uint16_t{95}}}},
                false,
                {}},
        ZipCase{"local_name_disagrees",
                {{ZipRecord{"a", "content", false, 0, std::nullopt, std::nullopt, std::string("b")}}},
                false,
                {}},
        ZipCase{"records_beyond_the_count",
                {{ZipRecord{"a", "one"}, ZipRecord{"b", "two"}}, std::nullopt, std::uint16_t{1}},
                false,
                {}},
        ZipCase{"two_records_share_one_local_header",
                {{ZipRecord{"a", "one"}}, std::vector<std::size_t>{0, 0}},
                false,
                {}},
        ZipCase{"invalid_utf8_under_the_utf8_flag",
                {{ZipRecord{"bad\xff\xfe", "x", false, 0x0800}}},
                false,
                {}},
        ZipCase{"cp437_without_the_flag", {{ZipRecord{"\x80-\x9b.txt", "x"}}}, true, {{"\xC3\x87-\xC2\xA2.txt", "x"}}},
        ZipCase{"utf8_with_the_flag", {{ZipRecord{"\xD1\x84.txt", "x", false, 0x0800}}}, true, {{"\xD1\x84.txt", "x"}}},
        ZipCase{"empty_archive", {}, true, {}},
        ZipCase{"whole_bzip2", {{ZipRecord{"a", packed_text, false, 0, std::nullopt, std::nullopt, std::nullopt, 12}}}, true,
                {{"a", packed_text}}},
        ZipCase{"whole_lzma", {{ZipRecord{"a", packed_text, false, 0, std::nullopt, std::nullopt, std::nullopt, 14}}}, true,
                {{"a", packed_text}}},
        // The decoder would allocate the whole dictionary the properties claim, up to 4 GiB.
        ZipCase{"lzma_dictionary_of_4_GiB",
                {{ZipRecord{"a", packed_text, false, 0, std::nullopt, std::nullopt, std::nullopt, 14, std::nullopt,
                            0xFFFFFFFFu}}},
                false,
                {}},
        ZipCase{"lzma_dictionary_just_over_256_MiB",
                {{ZipRecord{"a", packed_text, false, 0, std::nullopt, std::nullopt, std::nullopt, 14, std::nullopt,
                            (256u << 20) + 1}}},
                false,
                {}},
        ZipCase{"lzma_dictionary_of_64_MiB",
                {{ZipRecord{"a", packed_text, false, 0, std::nullopt, std::nullopt, std::nullopt, 14, std::nullopt,
                            64u << 20}}},
                true,
                {{"a", packed_text}}},
        ZipCase{"bzip2_longer_than_recorded",
                {{ZipRecord{"first", "kept"},
                  ZipRecord{"a", packed_text, false, 0, std::nullopt, std::nullopt, std::nullopt, 12, 300}}},
                false,
                {}},
        ZipCase{"bzip2_shorter_than_recorded",
                {{ZipRecord{"a", packed_text, false, 0, std::nullopt, std::nullopt, std::nullopt, 12, 500}}},
                false,
                {}},
        ZipCase{"lzma_shorter_than_recorded",
                {{ZipRecord{"a", packed_text, false, 0, std::nullopt, std::nullopt, std::nullopt, 14, 500}}},
                false,
                {}}),
    [](const auto& info) { return info.param.name; });

TEST(ZipIntegrityMemory, AHugeClaimedDirectoryIsReadInBoundedMemory)
{
    test::TempDir work;
    fs::create_directories(work / "out");
    // 400 MiB of zeros (a sparse file) whose end record claims all of it as its directory.
    const std::uint64_t size = 400ull << 20;
    {
        std::string end = test::pack_zip({});
        end[10] = end[8] = 1;  // one entry
        const std::uint32_t directory_size = static_cast<std::uint32_t>(size - end.size());
        for (int i = 0; i < 4; ++i)
            end[12 + i] = static_cast<char>((directory_size >> (8 * i)) & 0xff);
        std::FILE* file = std::fopen((work / "huge.zip").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(::ftruncate(::fileno(file), static_cast<off_t>(size - end.size())), 0);
        std::fseek(file, 0, SEEK_END);
        std::fwrite(end.data(), 1, end.size(), file);
        std::fclose(file);
    }
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    EXPECT_TRUE(extract(work / "huge.zip", work / "out").has_value());
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);
    EXPECT_TRUE(tree_of(work / "out").empty());
}

// An entry that inflates far past the size its directory records: it is stopped as soon as it
// passes that size, and no more than that size is ever handed on to be written. A size of all
// ones without its ZIP64 field is no size at all: the entry is refused before any is written.
struct BombCase {
    friend void PrintTo(const BombCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::uint16_t method;
    std::uint32_t recorded;
    std::uint64_t may_hand_out;
};

class ZipBomb : public ::testing::TestWithParam<BombCase> {};

TEST_P(ZipBomb, InflationStopsAtTheRecordedSize)
{
    const BombCase& c = GetParam();
    const std::string zeros(16 << 20, '\0');
    ZipRecord bomb{"bomb", zeros, c.method == 8};
    bomb.method = c.method;
    bomb.recorded_size = c.recorded;
    test::TempDir work;
    const std::string packed = test::pack_zip({{bomb}});
    ASSERT_LT(packed.size(), 64u * 1024) << "not a bomb";
    test::write_file(work / "bomb.zip", packed);

    FileReader file(work / "bomb.zip");
    std::string error;
    auto directory = ZipDirectory::open(file, error);
    ASSERT_TRUE(directory) << error;
    ZipEntry entry;
    std::uint64_t handed_out = 0;
    bool failed = !directory->next(entry, error);
    if (!failed) {
        const auto data = check_local_header(file, entry, error);
        ASSERT_TRUE(data) << error;
        ZipEntryReader reader(file, entry, *data);
        std::string_view block;
        // Bounded: a reader that never stops would otherwise hand out all 16 MiB.
        for (int reads = 0; reads < 1024 && !failed; ++reads) {
            failed = !reader.read(block, error);
            if (!failed && block.empty())
                break;
            handed_out += block.size();
        }
    }
    EXPECT_TRUE(failed) << "the entry was read as whole";
    EXPECT_FALSE(error.empty());
    EXPECT_LE(handed_out, c.may_hand_out);

    fs::create_directories(work / "out");
    EXPECT_TRUE(extract(work / "bomb.zip", work / "out").has_value());
    EXPECT_TRUE(tree_of(work / "out").empty());
}

INSTANTIATE_TEST_SUITE_P(Archives, ZipBomb,
                         ::testing::Values(BombCase{"deflate_recorded_1_KiB", 8, 1024, 1024},
                                           BombCase{"bzip2_recorded_1_KiB", 12, 1024, 1024},
                                           BombCase{"lzma_recorded_1_KiB", 14, 1024, 1024},
                                           BombCase{"deflate_recorded_all_ones", 8, 0xFFFFFFFFu, 0},
                                           BombCase{"bzip2_recorded_all_ones", 12, 0xFFFFFFFFu, 0},
                                           BombCase{"lzma_recorded_all_ones", 14, 0xFFFFFFFFu, 0}),
                         [](const auto& info) { return info.param.name; });

struct GzipCase {
    friend void PrintTo(const GzipCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::function<std::string(const std::string& whole)> damage;
    bool unpacks;
};

class GzipIntegrity : public ::testing::TestWithParam<std::tuple<GzipSource::Inflater, GzipCase>> {};

TEST_P(GzipIntegrity, TrailersAreCheckedOnEveryInflater)
{
    test::TempDir work;
    fs::create_directories(work / "out");
    test::write_tar(work / "plain.tar", {Member{"jdk/bin/java", 'f', java, 0755}}, "pax", false);
    const std::string stored = test::gzip_member(test::read_file(work / "plain.tar"), 0);
    test::write_file(work / "a.tar.gz", std::get<1>(GetParam()).damage(stored));
    const auto failure = extract(work / "a.tar.gz", work / "out", std::get<0>(GetParam()));
    EXPECT_EQ(!failure.has_value(), std::get<1>(GetParam()).unpacks) << failure.value_or("unpacked");
}

INSTANTIATE_TEST_SUITE_P(
    Archives, GzipIntegrity,
    ::testing::Combine(
        ::testing::Values(GzipSource::Inflater::fastest, GzipSource::Inflater::zlib),
        ::testing::Values(
            GzipCase{"whole", [](const std::string& s) { return s; }, true},
            GzipCase{"payload_byte_flipped_in_a_stored_block",
                     [](std::string s) {
                         s[s.size() / 2] = static_cast<char>(s[s.size() / 2] ^ 0x01);
                         return s;
                     },
                     false},
            GzipCase{"trailer_cut_by_4", [](const std::string& s) { return s.substr(0, s.size() - 4); }, false},
            GzipCase{"trailer_missing", [](const std::string& s) { return s.substr(0, s.size() - 8); }, false},
            GzipCase{"length_wrong",
                     [](std::string s) {
                         s[s.size() - 4] = static_cast<char>(s[s.size() - 4] ^ 0x01);
                         return s;
                     },
                     false},
            GzipCase{"two_members", [](const std::string& s) { return s + s; }, true})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == GzipSource::Inflater::zlib ? "zlib_" : "fastest_")
               + std::get<1>(info.param).name;
    });

// A tar.gz in two gzip members, the first ending near where the reader's blocks meet: every
// tar member in the second gzip member is extracted, wherever the first one ends.
class GzipMemberAtABlockBoundary : public ::testing::TestWithParam<std::tuple<GzipSource::Inflater, int>> {};

TEST_P(GzipMemberAtABlockBoundary, TheSecondMemberIsExtracted)
{
    const auto [inflater, end_offset] = GetParam();
    const std::string big(FileReader::block_size - 6144, 'B');
    const std::string tar = test::tar_bytes({Member{"jdk/lib/modules", 'f', big}, Member{"jdk/bin/java", 'f', java}}, "ustar");
    // ustar: a 512-byte header, then the data padded to whole blocks.
    const std::size_t split = 512 + (big.size() + 511) / 512 * 512;
    ASSERT_EQ(tar.compare(split + 257, 5, "ustar"), 0);
    test::TempDir work;
    fs::create_directories(work / "out");
    test::write_file(work / "a.tar.gz",
                     test::gzip_member_of_size(tar.substr(0, split), FileReader::block_size + end_offset)
                         + test::gzip_member(tar.substr(split)));
    const auto failure = extract(work / "a.tar.gz", work / "out", inflater);
    EXPECT_FALSE(failure.has_value()) << *failure;
    EXPECT_EQ(tree_of(work / "out"), (std::map<std::string, std::string>{{"jdk", "/"},
                                                                          {"jdk/bin", "/"},
                                                                          {"jdk/bin/java", java},
                                                                          {"jdk/lib", "/"},
                                                                          {"jdk/lib/modules", big}}));
}

INSTANTIATE_TEST_SUITE_P(Archives, GzipMemberAtABlockBoundary,
                         ::testing::Combine(::testing::Values(GzipSource::Inflater::fastest, GzipSource::Inflater::zlib),
                                            ::testing::Range(-3, 4)),
                         [](const auto& info) {
                             const int offset = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param) == GzipSource::Inflater::zlib ? "zlib_"
                                                                                                      : "fastest_")
                                    + (offset < 0 ? "ends_minus_" : "ends_plus_") + std::to_string(offset < 0 ? -offset : offset);
                         });

// A member that fills the disk: here a file-size limit stands in for the full disk. The
// whole archive is taken back, so that no part of it stands as if installed.
TEST(ArchiveDiskFull, TheArchiveIsTakenBackWhole)
{
    for (const std::string kind : {"tar.gz", "zip"}) {
        test::TempDir work;
        fs::create_directories(work / "out");
        const std::string big(3 << 20, 'b');
        if (kind == "zip")
            test::write_file(work / "a.zip", test::pack_zip({{ZipRecord{"first", "kept"}, ZipRecord{"big", big, true}}}));
        else
            test::write_tar(work / "a.tar.gz", {Member{"first", 'f', "kept"}, Member{"big", 'f', big}});
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit limited = old;
        limited.rlim_cur = 1 << 20;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        const auto failure = extract(work / ("a." + kind), work / "out");
        ::setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_TRUE(failure.has_value()) << kind;
        EXPECT_EQ(tree_of(work / "out"), (std::map<std::string, std::string>{})) << kind;
    }
}

}  // namespace
}  // namespace velmora
