// A full disk is found before a byte is written: a download whose announced length does not
// fit, a ZIP whose entries do not fit unpacked, each end that file with one line and leave
// nothing half-written behind.
#include "installer/engine/download.h"
#include "installer/engine/unpack.h"
#include "installer/files/atomic_file.h"
#include "installer/files/private_folder.h"
#include "installer/server/retry_policy.h"
#include "tests/support/archives.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/mounted_folder.h"

#include <gtest/gtest.h>

#include <regex>

namespace velmora {
namespace {

using Strings = std::vector<std::string>;

// The install folder on a file system of 2 MiB of its own.
class FullDisk : public test::InstallTest {
protected:
    void SetUp() override
    {
        if (!small_disk_.skip_reason().empty())
            GTEST_SKIP() << small_disk_.skip_reason();
    }

    static bool names_room(const std::string& line, const std::string& name)
    {
        return std::regex_match(line, std::regex("Not enough disk space for " + name + R"(: \d+ MB needed, \d+ MB free\.)"));
    }

private:
    test::MountedFolder small_disk_{install, "2m"};
};

TEST_F(FullDisk, ADownloadThatCannotFitIsNotStarted)
{
    const std::string body(3 * 1024 * 1024, 'v');
    const Json e = entry("big.jar", body);
    RetryPolicy policy;
    policy.wait = [](std::chrono::milliseconds) {};
    HttpClient client(test::test_trust());
    test::LogCapture capture;
    const bool stored = download_from_manifest(state(), InstallFolder(install), client, "big.jar",
                                               Json{{"linux", {{"files", {{"big.jar", e}}}}}},
                                               [this](const ProgressEvent& ev) { events.push_back(test::describe(ev)); },
                                               {}, policy);
    log = capture.lines();
    EXPECT_FALSE(stored);
    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_TRUE(names_room(log[0], "big.jar")) << log[0];
    EXPECT_EQ(log[0].rfind("Not enough disk space for big.jar: 3 MB needed, ", 0), 0u) << log[0];
    EXPECT_EQ(events, Strings{"error Failed to download big.jar"});
    // Nothing but the installer's own (empty) folder of parts.
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(install), {}), 2);
    EXPECT_TRUE(std::filesystem::is_empty(install / native_relative(parts_folder())));
}

TEST_F(FullDisk, AStatedSizeThatCannotFitIsNotAskedFor)
{
    Json e = entry("big.jar", std::string(3 * 1024 * 1024, 'v'));
    e["size"] = 3 * 1024 * 1024;
    HttpClient client(test::test_trust());
    test::LogCapture capture;
    EXPECT_FALSE(download_from_manifest(state(), InstallFolder(install), client, "big.jar",
                                        Json{{"linux", {{"files", {{"big.jar", e}}}}}}, {}, {}, RetryPolicy{}));
    ASSERT_EQ(capture.lines().size(), 1u) << ::testing::PrintToString(capture.lines());
    EXPECT_EQ(capture.lines()[0].rfind("Not enough disk space for big.jar: 3 MB needed, ", 0), 0u);
    EXPECT_EQ(client.connections_opened(), 0);
}

// A size the server states to match the free space would fill the disk to its last byte.
TEST_F(FullDisk, ASizeThatFitsOnlyByFillingTheDiskIsNotAskedFor)
{
    Json e = entry("half.jar", std::string(1024 * 1024, 'v'));
    e["size"] = 1024 * 1024;
    HttpClient client(test::test_trust());
    test::LogCapture capture;
    EXPECT_FALSE(download_from_manifest(state(), InstallFolder(install), client, "half.jar",
                                        Json{{"linux", {{"files", {{"half.jar", e}}}}}}, {}, {}, RetryPolicy{}));
    ASSERT_EQ(capture.lines().size(), 1u) << ::testing::PrintToString(capture.lines());
    EXPECT_TRUE(std::regex_match(capture.lines()[0],
                                 std::regex(R"(Not enough disk space for half\.jar: 1 MB needed, [12] MB free, and 64 MB )"
                                            R"(are always left free\.)")))
        << capture.lines()[0];
    EXPECT_EQ(client.connections_opened(), 0);
}

TEST_F(FullDisk, AZipThatCannotFitUnpackedIsNotUnpacked)
{
    // 4 MiB of zeros deflate to a few KiB: the archive fits, its content would not.
    test::write_zip(install / "assets.zip",
                    {test::Member{"assets/zeros.bin", 'f', std::string(4 * 1024 * 1024, '\0')},
                     test::Member{"assets/small.txt", 'f', "small"}},
                    true);
    test::LogCapture capture;
    unpack_downloads(state(), {"assets.zip"});
    log = capture.lines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& l) { return names_room(l, "assets.zip"); }))
        << ::testing::PrintToString(log);
    EXPECT_FALSE(std::filesystem::exists(install / "assets"));
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const auto& l) { return l.starts_with("Unpacked "); }));
}

}  // namespace
}  // namespace velmora
