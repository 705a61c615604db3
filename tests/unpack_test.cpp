#include "installer/archive/archive_extract.h"
#include "installer/engine/unpack.h"
#include "tests/support/archives.h"
#include "tests/support/failure_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace velmora {
namespace {

using test::Member;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

class Unpack : public ::testing::Test {
protected:
    Unpack() : install(root / "velmora")
    {
        fs::create_directories(install);
        test::write_file(root / "sentinel", "outside");
    }

    static unsigned mode_of(const fs::path& path)
    {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    }

    std::optional<std::string> tar(const std::vector<Member>& members, const std::string& format = "pax")
    {
        test::write_tar(install / "a.tar.gz", members, format);
        return test::text_of(extract_tar_gz(install / "a.tar.gz", install));
    }

    std::optional<std::string> zip(const std::vector<Member>& members)
    {
        test::write_zip(install / "a.zip", members);
        return test::text_of(extract_zip(install / "a.zip", install));
    }

    Strings unpack(const Strings& names)
    {
        State state;
        state.version = Profile{"posix"};
        state.download_path = install;
        test::LogCapture log;
        unpack_downloads(state, names);
        return log.lines();
    }

    test::TempDir root;
    fs::path install;
};

TEST_F(Unpack, ArchiveKindComesFromTheLastComponent)
{
    const std::vector<std::pair<std::string, ArchiveKind>> cases = {
        {"jdk.tar.gz", ArchiveKind::tar_gz}, {"a.zip", ArchiveKind::zip},          {"sub/a.zip", ArchiveKind::zip},
        {"x.tar.gz.zip", ArchiveKind::zip},  {"x.zip.tar.gz", ArchiveKind::tar_gz}, {".zip", ArchiveKind::unknown},
        {".tar.gz", ArchiveKind::unknown},   {"..tar.gz", ArchiveKind::unknown},   {"a.ZIP", ArchiveKind::unknown},
        {"a.TAR.GZ", ArchiveKind::unknown},  {"a.tgz", ArchiveKind::unknown},      {"a.zip/", ArchiveKind::unknown},
        {"dir.zip/file", ArchiveKind::unknown}};
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(archive_kind(name), kind) << name;
}

// A stop before an archive is begun: it is not unpacked but removed all the same, failed, so
// that the next run fetches it again instead of finding it in place and never unpacking it.
TEST_F(Unpack, AfterAStopTheArchivesNotBegunGoUnpacked)
{
    test::write_zip(install / "a.zip", {Member{"from-zip.txt", 'f', "zip"}});
    test::write_tar(install / "b.tar.gz", {Member{"from-tar.txt", 'f', "tar"}});
    State state;
    state.version = Profile{"posix"};
    state.download_path = install;
    Cancellation stop;
    stop.request();
    test::LogCapture log;
    const std::vector<UnpackedArchive> unpacked = unpack_downloads(state, {"a.zip", "b.tar.gz"}, &stop);
    for (const UnpackedArchive& archive : unpacked) {
        EXPECT_TRUE(archive.failed) << archive.archive;
        EXPECT_TRUE(archive.files.empty()) << archive.archive;
    }
    EXPECT_FALSE(fs::exists(install / "from-zip.txt"));
    EXPECT_FALSE(fs::exists(install / "from-tar.txt"));
    EXPECT_FALSE(fs::exists(install / "a.zip"));
    EXPECT_FALSE(fs::exists(install / "b.tar.gz"));
    EXPECT_TRUE(test::contains(log.lines(), "Not unpacking a.zip: the install was cancelled."));
}

std::string octal(int mode)
{
    std::ostringstream out;
    out << std::oct << mode;
    return out.str();
}

struct PermissionCase {
    int recorded;
    unsigned extracted;
};

TEST_F(Unpack, TarPermissionsAreTamed)
{
    const std::vector<PermissionCase> cases = {{0644, 0644}, {0755, 0755}, {0777, 0755}, {04755, 0755},
                                               {0444, 0644}, {0754, 0754}, {0654, 0644}, {02775, 0755}};
    std::vector<Member> members;
    for (const auto& c : cases)
        members.push_back(Member{"bin/f" + octal(c.recorded), 'f', "x", c.recorded});
    members.push_back(Member{"bin/linked", 'f', "shared", 0600});
    members.push_back(Member{"bin/h", 'h', "", 0740, "bin/linked"});
    ASSERT_EQ(tar(members), std::nullopt);
    for (const auto& c : cases)
        EXPECT_EQ(mode_of(install / "bin" / ("f" + octal(c.recorded))), c.extracted) << std::oct << c.recorded;
    EXPECT_EQ(mode_of(install / "bin" / "h"), 0740u);
    EXPECT_EQ(test::read_file(install / "bin" / "h"), "shared");
    struct stat info {};
    ::stat((install / "bin" / "f644").c_str(), &info);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_mtime, 1700000000);
}

TEST_F(Unpack, TarNamesAndLinksInsideAreExtracted)
{
    const std::string long_name = std::string(120, 'n') + "/" + std::string(130, 'm');
    for (const std::string format : {"pax", "gnutar"}) {
        ASSERT_EQ(tar({Member{"/abs/file", 'f', "abs"}, Member{"dir", 'd', "", 0700}, Member{"dir/file", 'f', "in dir"},
                       Member{"link", 'l', "", 0777, "dir/file"}, Member{"dirlink", 'l', "", 0777, "dir"},
                       Member{"dirlink/through", 'f', "via link"}, Member{"hard", 'h', "", 0644, "dir/file"},
                       Member{long_name, 'f', "long"}, Member{"a/../b", 'f', "dotdot inside"}},
                      format),
                  std::nullopt)
            << format;
        EXPECT_EQ(test::read_file(install / "abs" / "file"), "abs");
        EXPECT_EQ(fs::read_symlink(install / "link"), "dir/file");
        EXPECT_EQ(test::read_file(install / "link"), "in dir");
        EXPECT_EQ(test::read_file(install / "dir" / "through"), "via link");
        EXPECT_EQ(test::read_file(install / "hard"), "in dir");
        EXPECT_EQ(test::read_file(install / long_name), "long");
        EXPECT_EQ(test::read_file(install / "b"), "dotdot inside");
        fs::remove_all(install);
        fs::create_directories(install);
    }
}

struct RefusalCase {
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::vector<Member> members;
};

class TarRefusals : public Unpack, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TarRefusals, EndTheArchiveAndKeepEverythingInside)
{
    // Something outside that a hostile member could reach through a link on disk.
    fs::create_directories(root / "outside-dir");
    fs::create_symlink(root / "outside-dir", install / "planted");
    test::write_file(install / "standing", "kept");
    std::vector<Member> members = {Member{"before", 'f', "taken back"}};
    members.insert(members.end(), GetParam().members.begin(), GetParam().members.end());
    members.push_back(Member{"after", 'f', "never"});
    const auto failure = tar(members);
    ASSERT_TRUE(failure.has_value());
    // What the archive wrote is taken back; what stood before it stays.
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "before")));
    EXPECT_EQ(test::read_file(install / "standing"), "kept");
    EXPECT_FALSE(fs::exists(install / "after"));
    EXPECT_EQ(test::read_file(root / "sentinel"), "outside");
    EXPECT_TRUE(fs::is_empty(root / "outside-dir"));
    EXPECT_FALSE(fs::exists(root / "escaped"));
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, TarRefusals,
    ::testing::Values(
        RefusalCase{"parent_escape", {Member{"../escaped", 'f', "x"}}},
        RefusalCase{"nested_parent_escape", {Member{"a/../../escaped", 'f', "x"}}},
        RefusalCase{"absolute_symlink", {Member{"evil", 'l', "", 0777, "/etc"}}},
        RefusalCase{"escaping_symlink", {Member{"evil", 'l', "", 0777, "../sentinel"}}},
        RefusalCase{"escaping_symlink_via_folder", {Member{"d", 'd'}, Member{"d/evil", 'l', "", 0777, "../../escaped"}}},
        RefusalCase{"link_then_write_through",
                    {Member{"evil", 'l', "", 0777, "../sentinel"}, Member{"evil", 'f', "overwritten"}}},
        RefusalCase{"write_through_link_on_disk", {Member{"planted/escaped", 'f', "x"}}},
        RefusalCase{"folder_through_link_on_disk", {Member{"planted/sub", 'd'}}},
        RefusalCase{"symlink_through_link_on_disk", {Member{"planted/l", 'l', "", 0777, "x"}}},
        RefusalCase{"hard_link_outside", {Member{"hard", 'h', "", 0644, "../sentinel"}}},
        RefusalCase{"hard_link_absolute", {Member{"hard", 'h', "", 0644, "/etc/passwd"}}},
        RefusalCase{"hard_link_through_link_on_disk", {Member{"hard", 'h', "", 0644, "planted/../sentinel"}}},
        RefusalCase{"fifo", {Member{"pipe", 'p'}}},
        RefusalCase{"device", {Member{"null", 'c'}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Unpack, AFinalLinkOnDiskLeadingOutIsReplacedNotWrittenThrough)
{
    fs::create_symlink("../sentinel", install / "config");
    EXPECT_EQ(tar({Member{"config", 'f', "new"}}), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(install / "config"));
    EXPECT_EQ(test::read_file(install / "config"), "new");
    EXPECT_EQ(test::read_file(root / "sentinel"), "outside");
}

TEST_F(Unpack, ATarThatIsNotGzipFails)
{
    test::write_tar(install / "plain.tar.gz", {Member{"x", 'f', "x"}}, "pax", false);
    EXPECT_EQ(test::text_of(extract_tar_gz(install / "plain.tar.gz", install)), "the archive is not gzip-compressed");
    EXPECT_FALSE(fs::exists(install / "x"));
}

TEST_F(Unpack, GzipStreamsOfSeveralMembersAreRead)
{
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 5);
    test::write_tar(install / "plain.tar", {Member{"one", 'f', "first"}, Member{"big", 'f', big}}, "pax", false);
    const std::string tar = test::read_file(install / "plain.tar");
    const std::size_t cut = tar.size() / 3;
    test::write_file(install / "multi.tar.gz", test::gzip_member(tar.substr(0, cut)) + test::gzip_member(tar.substr(cut)));
    EXPECT_EQ(test::text_of(extract_tar_gz(install / "multi.tar.gz", install)), std::nullopt);
    EXPECT_EQ(test::read_file(install / "one"), "first");
    EXPECT_EQ(test::read_file(install / "big"), big);
}

TEST_F(Unpack, ATruncatedOrDamagedTarGzFailsAndTakesBackWhatItWrote)
{
    std::string big(2 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 5);
    test::write_tar(install / "whole.tar.gz", {Member{"first", 'f', "kept"}, Member{"big", 'f', big}});
    const std::string whole = test::read_file(install / "whole.tar.gz");
    test::write_file(install / "cut.tar.gz", whole.substr(0, whole.size() / 2));
    test::write_file(install / "standing", "kept");
    EXPECT_TRUE(extract_tar_gz(install / "cut.tar.gz", install).has_value());
    EXPECT_FALSE(fs::exists(install / "first"));
    EXPECT_FALSE(fs::exists(install / "big"));
    EXPECT_EQ(test::read_file(install / "standing"), "kept");

    std::string damaged = whole;
    for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + 64; ++i)
        damaged[i] = static_cast<char>(~damaged[i]);
    test::write_file(install / "damaged.tar.gz", damaged);
    EXPECT_TRUE(extract_tar_gz(install / "damaged.tar.gz", install).has_value());
}

// A sparse member: 142 bytes of archive can claim a file of terabytes, which the next run's
// digest check would read for hours.
std::string sparse_tar_gz(std::int64_t apparent_size)
{
    std::string bytes;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_open(
        writer, &bytes, nullptr,
        [](archive*, void* client, const void* data, size_t size) -> la_ssize_t {
            static_cast<std::string*>(client)->append(static_cast<const char*>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "huge");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, apparent_size);
    archive_entry_sparse_add_entry(entry, 0, 4);
    archive_entry_sparse_add_entry(entry, apparent_size - 4, 4);
    archive_write_header(writer, entry);
    archive_write_data(writer, "datadata", 8);
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    return bytes;
}

TEST_F(Unpack, SparseMembersAreRefused)
{
    test::write_file(install / "sparse.tar.gz", sparse_tar_gz(std::int64_t{8} << 40));
    const auto failure = test::text_of(extract_tar_gz(install / "sparse.tar.gz", install));
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("sparse"), std::string::npos) << *failure;
    EXPECT_FALSE(fs::exists(install / "huge"));
}

// What one archive may write is bounded by its own size: a small bzip2 bomb whose entry
// honestly declares 16 MiB stops at a thousand times the archive's size and leaves nothing.
TEST_F(Unpack, AnArchiveWritesAtMostAThousandTimesItsSize)
{
    const std::string zeros(16 << 20, '\0');
    test::write_file(install / "bomb.zip",
                     test::pack_zip({{test::ZipRecord{"first", "small"},
                                      test::ZipRecord{"bomb", zeros, false, 0, std::nullopt, std::nullopt,
                                                      std::nullopt, 12}}}));
    const auto archive_size = static_cast<std::uintmax_t>(fs::file_size(install / "bomb.zip"));
    ASSERT_LT(archive_size * 1000, zeros.size());
    const auto failure = test::text_of(extract_zip(install / "bomb.zip", install));
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("would write more than " + std::to_string(archive_size * 1000) + " bytes"),
              std::string::npos)
        << *failure;
    EXPECT_FALSE(fs::exists(install / "bomb"));
    EXPECT_FALSE(fs::exists(install / "first"));
}

TEST_F(Unpack, ZipNamesAreConfinedByDroppingComponents)
{
    ASSERT_EQ(zip({Member{"../x", 'f', "dropped parent"}, Member{"/abs/y", 'f', "root"}, Member{"C:/drive/z", 'f', "d"},
                   Member{"a/./b/../c", 'f', "dots"}, Member{"link", 'l', "", 0777, "../../target"},
                   Member{"exe", 'f', "#!/bin/sh\n", 0755}, Member{"folder/", 'd'}}),
              std::nullopt);
    EXPECT_EQ(test::read_file(install / "x"), "dropped parent");
    EXPECT_EQ(test::read_file(install / "abs" / "y"), "root");
    // On Linux a drive means nothing: "C:" is a folder like any other.
    EXPECT_EQ(test::read_file(install / "C:" / "drive" / "z"), "d");
    EXPECT_EQ(test::read_file(install / "a" / "b" / "c"), "dots");
    EXPECT_FALSE(fs::is_symlink(install / "link"));
    EXPECT_EQ(test::read_file(install / "link"), "../../target");
    EXPECT_EQ(mode_of(install / "exe") & 0111, 0u);
    EXPECT_TRUE(fs::is_directory(install / "folder"));
    EXPECT_EQ(test::read_file(root / "sentinel"), "outside");
}

TEST_F(Unpack, ZipEntriesNeverGoThroughALinkLeadingOut)
{
    fs::create_directories(root / "outside-dir");
    fs::create_symlink(root / "outside-dir", install / "planted");
    EXPECT_TRUE(zip({Member{"planted/x", 'f', "x"}}).has_value());
    EXPECT_TRUE(fs::is_empty(root / "outside-dir"));
}

TEST_F(Unpack, ZipEncryptionAndUnknownMethodsFail)
{
    for (std::uint16_t flags : {0x0001, 0x0040}) {
        test::write_zip(install / "e.zip", {Member{"secret", 'f', "data"}});
        test::set_zip_flags(install / "e.zip", flags);
        EXPECT_EQ(test::text_of(extract_zip(install / "e.zip", install)), "encrypted entries are not supported");
        EXPECT_FALSE(fs::exists(install / "secret"));
    }
    for (std::uint16_t method : {93, 95, 98}) {
        test::write_zip(install / "m.zip", {Member{"packed", 'f', "data"}});
        test::set_zip_method(install / "m.zip", method);
        EXPECT_EQ(test::text_of(extract_zip(install / "m.zip", install)),
                  "unsupported compression method " + std::to_string(method));
    }
}

TEST_F(Unpack, ZipMethodsAndZip64AreRead)
{
    // Python's zipfile writes the methods and ZIP64 records libarchive's writer does not.
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is needed to write bzip2, LZMA and ZIP64 fixtures";
    const std::string script =
        "import sys, zipfile\n"
        "for name, method in (('bz.zip', zipfile.ZIP_BZIP2), ('lz.zip', zipfile.ZIP_LZMA), "
        "('df.zip', zipfile.ZIP_DEFLATED)):\n"
        "    with zipfile.ZipFile(sys.argv[1] + '/' + name, 'w', method) as z:\n"
        "        z.writestr(name + '.txt', 'content of ' + name)\n"
        "with zipfile.ZipFile(sys.argv[1] + '/z64.zip', 'w') as z:\n"
        "    with z.open('z64.zip.txt', 'w', force_zip64=True) as f:\n"
        "        f.write(b'content of z64.zip')\n";
    test::write_file(root / "make.py", script);
    ASSERT_EQ(std::system(("python3 " + (root / "make.py").string() + " " + install.string()).c_str()), 0);
    for (const std::string name : {"bz.zip", "lz.zip", "df.zip", "z64.zip"}) {
        EXPECT_EQ(test::text_of(extract_zip(install / name, install)), std::nullopt) << name;
        EXPECT_EQ(test::read_file(install / (name + ".txt")), "content of " + name);
    }
}

TEST_F(Unpack, AnEmptyListWritesFourLines)
{
    EXPECT_EQ(unpack({}), (Strings{"Files to unpack: []", "Unpacking...", "Cleaning up...", "No files to unpack."}));
}

TEST_F(Unpack, BothLoopsLogEveryName)
{
    test::write_tar(install / "rt.tar.gz", {Member{"jdk/bin/java", 'f', "java", 0755}});
    test::write_zip(install / "assets.zip", {Member{"assets/a.png", 'f', "png"}});
    test::write_file(install / "notes.ZIP", "not unpacked");
    test::write_file(install / "broken.zip", "not a zip");
    const auto lines = unpack({"rt.tar.gz", "assets.zip", "rt.tar.gz", "notes.ZIP", "missing.tar.gz", "broken.zip",
                               "../sentinel"});
    const std::string dir = install.string();
    ASSERT_EQ(lines.size(), 18u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Files to unpack: ['rt.tar.gz', 'assets.zip', 'rt.tar.gz', 'notes.ZIP', 'missing.tar.gz', "
                        "'broken.zip', '../sentinel']");
    EXPECT_EQ(lines[1], "Unpacking...");
    EXPECT_EQ(lines[2], "Unpacked " + dir + "/rt.tar.gz to " + dir);
    EXPECT_EQ(lines[3], "Unpacked " + dir + "/assets.zip to " + dir);
    EXPECT_EQ(lines[4], "Unpacked " + dir + "/rt.tar.gz to " + dir);
    EXPECT_EQ(lines[5], "Unknown archive format for " + dir + "/notes.ZIP, skipping.");
    EXPECT_EQ(lines[6].rfind("Failed to unpack " + dir + "/missing.tar.gz: ", 0), 0u) << lines[6];
    EXPECT_EQ(lines[7].rfind("Failed to unpack " + dir + "/broken.zip: ", 0), 0u) << lines[7];
    EXPECT_EQ(lines[8], "Skipping ../sentinel: the name leads outside the install folder.");
    EXPECT_EQ(lines[9], "Unpacking complete.");
    EXPECT_EQ(lines[10], "Cleaning up...");
    EXPECT_EQ(lines[11], "Removed " + dir + "/rt.tar.gz");
    EXPECT_EQ(lines[12], "Removed " + dir + "/assets.zip");
    EXPECT_EQ(lines[13], "File " + dir + "/rt.tar.gz does not exist, cannot remove.");
    EXPECT_EQ(lines[14], "Removed " + dir + "/notes.ZIP");
    EXPECT_EQ(lines[15], "File " + dir + "/missing.tar.gz does not exist, cannot remove.");
    EXPECT_EQ(lines[16], "Removed " + dir + "/broken.zip");
    EXPECT_EQ(lines[17], "Skipping ../sentinel: the name leads outside the install folder.");
    EXPECT_EQ(mode_of(install / "jdk" / "bin" / "java"), 0755u);
    EXPECT_EQ(test::read_file(install / "assets" / "a.png"), "png");
    EXPECT_EQ(test::read_file(root / "sentinel"), "outside");
}

TEST_F(Unpack, AnUpdateReplacesItsFilesAndLeavesOthersAlone)
{
    test::write_file(install / "jdk" / "bin" / "java", "old runtime");
    test::write_file(install / "jdk" / "user-notes.txt", "mine");
    test::write_tar(install / "rt.tar.gz", {Member{"jdk/bin/java", 'f', "new runtime", 0755}});
    unpack({"rt.tar.gz"});
    EXPECT_EQ(test::read_file(install / "jdk" / "bin" / "java"), "new runtime");
    EXPECT_EQ(test::read_file(install / "jdk" / "user-notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(install / "rt.tar.gz"));
}

}  // namespace
}  // namespace velmora
