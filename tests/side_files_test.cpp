// What the installer keeps for itself in the install folder (kept parts, their records, the
// release number) lives where no name the server gives can reach it, goes when its key has
// left the release, and a run the player stops leaves it as a kill would.
#include "installer/engine/install_run.h"
#include "installer/engine/partial_download.h"
#include "installer/engine/release_record.h"
#include "installer/engine/unpack.h"
#include "installer/files/atomic_file.h"
#include "installer/files/link_sweep.h"
#include "installer/files/private_folder.h"
#include "tests/support/archives.h"
#include "tests/support/failure_text.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

bool contains(const Strings& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool has_line_starting(const Strings& lines, const std::string& prefix)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
}

class SideFiles : public test::InstallTest {
protected:
    SideFiles()
    {
        fs::create_directories(install);
        publish_runtime("runtime");
        install_matching_runtime();
    }

    fs::path parts() const { return install / native_relative(parts_folder()); }

    std::vector<std::string> part_names() const
    {
        std::vector<std::string> names;
        if (fs::exists(parts())) {
            for (const auto& item : fs::directory_iterator(parts()))
                names.push_back(item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Names that installers before the private folder used for their own files beside a download
// are ordinary names of the release's now: downloading the file they sit beside leaves them be.
TEST_F(SideFiles, KeysNamedLikeSideFilesKeepTheirContent)
{
    const Strings side = {".big.bin.part", ".big.bin.resume", ".velmora-release", ".velmora-1234567890abcdef.part"};
    std::vector<std::pair<std::string, Json>> entries{{"big.bin", entry("big.bin", "first")}};
    for (const std::string& name : side)
        entries.emplace_back(name, entry(name, "release's own " + name));
    publish_manifest(entries);
    run(state());
    ASSERT_EQ(test::read_file(install / "big.bin"), "first");

    entries.front() = {"big.bin", entry("big.bin", "second")};
    publish_manifest(entries);
    run(state());
    EXPECT_EQ(test::read_file(install / "big.bin"), "second");
    for (const std::string& name : side)
        EXPECT_EQ(test::read_file(install / name), "release's own " + name) << name;
    EXPECT_TRUE(contains(events, "complete Update completed")) << ::testing::PrintToString(events);
    EXPECT_FALSE(has_line_starting(events, "error "));
    // And the next run finds every one of them as the release has it.
    events.clear();
    run(state());
    EXPECT_TRUE(contains(events, "complete All files up to date")) << ::testing::PrintToString(events);
}

// A part kept for a key that has since left the release, or one a killed run left without a
// record, is nobody's: it goes at the end of the next run. A part whose key is still listed
// stays for the download that will continue it.
TEST_F(SideFiles, PartsWhoseKeyLeftTheReleaseAreSwept)
{
    const auto plant = [&](const FolderPath& target) {
        test::write_file(install / native_relative(part_path(target)), std::string(2000, 'p'));
        test::write_file(install / native_relative(part_record_path(target)),
                         partial_record_text({url("files/x"), std::string(64, 'a')}, target));
    };
    plant({"gone.bin"});
    plant({"still", "listed.bin"});
    test::write_file(install / native_relative(part_path({"no-record.bin"})), "debris");
    test::write_file(parts() / AtomicFile::temporary_name(part_record_path({"x.bin"}).back()), "a record a kill cut short");
    test::write_file(parts() / "notes.txt", "not a name the installer makes: left alone");
    // Not the parts folder's: the player's, or an old installer's, beside the files.
    test::write_file(install / ".gone.bin.part", "left alone");

    publish_manifest({{"kept.jar", entry("kept.jar", "jar")},
                      {"still/listed.bin", Json{{"url", url("files/missing")}, {"filename", "still/listed.bin"}}}});
    run(state());

    const FolderPath listed{"still", "listed.bin"};
    EXPECT_EQ(part_names(),
              (std::vector<std::string>{part_path(listed).back(), part_record_path(listed).back(), "notes.txt"}));
    EXPECT_TRUE(contains(log, "Removed 4 leftover parts of earlier downloads."));
    EXPECT_EQ(test::read_file(install / ".gone.bin.part"), "left alone");
}

// However an archive names it, or leads there through a link it made, the private folder is
// not the archive's: its members there fail the archive and nothing of the folder changes.
TEST_F(SideFiles, NoArchiveMemberReachesThePrivateFolder)
{
    const fs::path saves = install / "saves";
    test::write_file(saves / "world1.dat", "the player's world");
    test::write_file(install / native_relative(private_folder()) / "release", "7\n");
    const std::vector<std::vector<test::Member>> archives = {
        {test::Member{".velmora-installer/release", 'f', "0\n"}},
        {test::Member{".VELMORA-INSTALLER/release", 'f', "0\n"}},
        {test::Member{"a", 'd'}, test::Member{"a/../.velmora-installer/release", 'f', "0\n"}},
        {test::Member{".velmora-installer/parts", 'l', "", 0777, "../saves"}},
        {test::Member{".velmora-installer", 'l', "", 0777, "saves"}},
        {test::Member{"x", 'l', "", 0777, "."}, test::Member{"x/.velmora-installer/release", 'f', "0\n"}},
        {test::Member{"y", 'l', "", 0777, ".velmora-installer"}, test::Member{"y/release", 'f', "0\n"}},
        {test::Member{"z", 'h', "", 0644, ".velmora-installer/release"}},
    };
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const std::string name = "evil" + std::to_string(i) + ".tar.gz";
        test::write_tar(install / name, archives[i]);
        test::LogCapture capture;
        unpack_downloads(state(), {name});
        EXPECT_TRUE(has_line_starting(capture.lines(), "Failed to unpack ")) << i << ": " << ::testing::PrintToString(capture.lines());
        EXPECT_EQ(last_accepted_release(InstallFolder(install)), 7u) << i;
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(install / native_relative(private_folder())))) << i;
        EXPECT_FALSE(fs::is_symlink(install / native_relative(parts_folder()))) << i;
    }
    EXPECT_EQ(test::read_file(saves / "world1.dat"), "the player's world");
}

// A key that reaches the private folder through a link that stays inside (made by the player or
// an archive) is refused like one that names it.
TEST_F(SideFiles, NoKeyReachesThePrivateFolderThroughALink)
{
    fs::create_symlink(".", install / "x");
    fs::create_symlink("../saves", install / "mods");
    test::write_file(install / native_relative(link_record_path()), link_record_text({}));
    publish_manifest({{"x/.velmora-installer/links", entry("x/.velmora-installer/links", R"({"links":[{"path":["mods"],"target":"../saves"}]})")}});
    run(state());
    EXPECT_TRUE(contains(events, "error Failed to download x/.velmora-installer/links"));
    EXPECT_EQ(parse_link_record(test::read_file(install / native_relative(link_record_path()))), LinkRecord{});
    EXPECT_TRUE(fs::is_symlink(install / "mods"));
}

// The release number older installers kept at the folder's root still counts, and the higher
// of the two always wins.
TEST_F(SideFiles, TheHigherReleaseRecordCounts)
{
    const InstallFolder folder(install);
    test::write_file(install / legacy_release_record_name, "9\n");
    EXPECT_EQ(last_accepted_release(folder), 9u);
    EXPECT_FALSE(has_private_release_record(folder));
    EXPECT_EQ(test::text_of(record_accepted_release(folder, 5)), std::nullopt);
    EXPECT_EQ(last_accepted_release(folder), 9u);
    EXPECT_EQ(test::text_of(record_accepted_release(folder, 12)), std::nullopt);
    EXPECT_EQ(last_accepted_release(folder), 12u);
    test::write_file(install / legacy_release_record_name, "0\n");  // a key of that name
    EXPECT_EQ(last_accepted_release(folder), 12u);
}

TEST(PartialRecords, AreReadOnlyForTheTargetTheyWereWrittenFor)
{
    const PartialRecord record{"https://a/b", std::string(64, 'c')};
    EXPECT_EQ(parse_partial_record(partial_record_text(record, {"x", "y.jar"}), {"x", "y.jar"}), record);
    EXPECT_EQ(parse_partial_record(partial_record_text(record, {"x", "y.jar"}), {"y.jar"}), std::nullopt);
    EXPECT_EQ(parse_partial_record(partial_record_text(record, {"x/y.jar"}), {"x", "y.jar"}), std::nullopt);
    for (const std::string& text : std::vector<std::string>{"", "{}", R"({"url":"u","sha256":"s"})", R"({"url":"u","sha256":"s","path":"a"})",
                                   R"({"url":1,"sha256":"s","path":["a"]})", R"({"url":"u","sha256":"s","path":[1]})",
                                   std::string(20000, ' ') + R"({"url":"u","sha256":"s","path":["a"]})"})
        EXPECT_EQ(parse_partial_record(text, {"a"}), std::nullopt) << text.substr(0, 60);
    // Two paths that only a separator tells apart never share a part.
    EXPECT_NE(part_path({"a", "b"}), part_path({"a/b"}));
    EXPECT_NE(part_path({"a"}), part_path({"A"}));
}

// A body served slowly enough to be stopped in the middle, honouring ranges so that the next
// run can continue it.
struct SlowFile {
    std::string body;
    std::atomic<bool> slow{true};
    std::atomic<int> requests{0};
    std::atomic<std::uint64_t> last_range_start{0};
};

void serve_slowly(dev::DevServer& server, const std::string& path, std::shared_ptr<SlowFile> file)
{
    server.route(path, [file](const httplib::Request& request, httplib::Response& response) {
        ++file->requests;
        std::uint64_t from = 0;
        response.set_header("ETag", "\"v1\"");
        if (request.has_header("Range")) {
            from = std::stoull(request.get_header_value("Range").substr(6));
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(from) + "-"
                                                     + std::to_string(file->body.size() - 1) + "/"
                                                     + std::to_string(file->body.size()));
        }
        file->last_range_start = from;
        // Chunked, so that the server applies no range of its own on top of this one.
        auto next = std::make_shared<std::size_t>(from);
        response.set_chunked_content_provider("application/octet-stream",
                                              [file, next](std::size_t, httplib::DataSink& sink) {
                                                  if (*next >= file->body.size()) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  const std::size_t piece =
                                                      std::min<std::size_t>(64 * 1024, file->body.size() - *next);
                                                  if (file->slow)
                                                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                                  *next += piece;
                                                  return sink.write(file->body.data() + *next - piece, piece);
                                              });
    });
}

// The player stops the run in the middle of a download: no error, no completion, the part kept
// as a kill would keep it, and the next run goes on from there.
TEST_F(SideFiles, AStoppedRunKeepsItsPartAndTheNextRunContinuesIt)
{
    auto file = std::make_shared<SlowFile>();
    for (int i = 0; file->body.size() < 6 * 1024 * 1024; ++i)
        file->body += std::to_string(i) + ",";
    serve_slowly(*server, "/files/big.bin", file);
    const Json big{{"url", url("files/big.bin")},
                   {"filename", "big.bin"},
                   {"sha256", test::sha256_of(file->body)},
                   {"size", file->body.size()}};
    publish_manifest({{"a.jar", entry("a.jar", "jar")}, {"big.bin", big}, {"z.jar", entry("z.jar", "z")}});

    Cancellation stop;
    RunOptions options;
    options.transfer_progress = [&](const TransferState& transfer) {
        if (transfer.received >= 2 * 1024 * 1024)
            stop.request();
    };
    options.cancellation = &stop;
    run(state(), true, options);

    EXPECT_TRUE(contains(log, "The install was cancelled.")) << ::testing::PrintToString(log);
    EXPECT_TRUE(contains(log, "Stopped downloading big.bin."));
    EXPECT_TRUE(has_line_starting(log, "Kept "));
    EXPECT_FALSE(has_line_starting(events, "error "));
    EXPECT_FALSE(has_line_starting(events, "complete "));
    EXPECT_EQ(shortcut_calls, 0);
    EXPECT_FALSE(fs::exists(install / "big.bin"));
    EXPECT_FALSE(fs::exists(install / "z.jar"));  // nothing starts after the stop
    EXPECT_EQ(test::read_file(install / "a.jar"), "jar");  // what finished stays
    EXPECT_EQ(part_names().size(), 2u);

    file->slow = false;
    events.clear();
    run(state());
    EXPECT_TRUE(has_line_starting(log, "Continuing big.bin from byte "));
    EXPECT_GT(file->last_range_start, 0u);
    EXPECT_EQ(test::read_file(install / "big.bin"), file->body);
    EXPECT_EQ(test::read_file(install / "z.jar"), "z");
    EXPECT_TRUE(part_names().empty());
}

}  // namespace
}  // namespace velmora
