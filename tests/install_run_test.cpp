#include "installer/engine/install_run.h"
#include "installer/files/folder_lock.h"
#include "installer/files/install_folder.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora {
namespace {

using test::contains;
using test::contains_in_order;
using Strings = std::vector<std::string>;

class InstallRun : public test::InstallTest {};

TEST_F(InstallRun, NothingToFetchEndsWithAllFilesUpToDate)
{
    publish_runtime("runtime");
    install_matching_runtime();
    publish_manifest({{"b.jar", entry("b.jar", "bee")}, {"a.jar", entry("a.jar", "ay")}});
    test::write_file(install / "b.jar", "bee");
    test::write_file(install / "a.jar", "ay");

    run(state());
    EXPECT_EQ(events, (Strings{"total_files 2", "checking 1 b.jar", "checking 2 a.jar", "complete All files up to date"}));
    EXPECT_TRUE(contains_in_order(log, {"Download path: " + install.string(), "Valid Java version: " + version_line,
                                        "Installed Launcher Java version: " + version_line,
                                        "Files to check: ['b.jar', 'a.jar']", "b.jar is up to date.",
                                        "a.jar is up to date.", "All files are up to date. No update needed."}));
    EXPECT_FALSE(contains(log, "Installation complete."));
    EXPECT_FALSE(unpack_called);
    EXPECT_EQ(shortcut_calls, 0);
}

TEST_F(InstallRun, DownloadsChangedFilesInKeyOrder)
{
    publish_runtime("runtime");
    install_matching_runtime();
    publish_manifest({{"b.jar", entry("b.jar", "bee")}, {"a.jar", entry("a.jar", "ay")}, {"c.txt", entry("c.txt", "c")}});
    test::write_file(install / "a.jar", "old");
    test::write_file(install / "c.txt", "c");

    run(state());
    EXPECT_EQ(events, (Strings{"total_files 3", "checking 1 b.jar", "checking 2 a.jar", "checking 3 c.txt",
                               "total_downloads 2", "downloading 1 b.jar", "downloading 2 a.jar",
                               "complete Update completed"}));
    EXPECT_TRUE(contains_in_order(
        log, {"b.jar is missing. Will be downloaded.", "a.jar is outdated or corrupted. Will be re-downloaded.",
              "c.txt is up to date.", "Total files to download: 2", "Downloading...",
              "Downloaded to " + (install / "b.jar").string(), "Downloaded to " + (install / "a.jar").string(),
              "Installation complete."}));
    EXPECT_EQ(log.back(), "Installation complete.");
    EXPECT_EQ(test::read_file(install / "b.jar"), "bee");
    EXPECT_EQ(test::read_file(install / "a.jar"), "ay");
    EXPECT_TRUE(unpack_called);
    EXPECT_TRUE(unpacked.empty());
    EXPECT_EQ(shortcut_calls, 1);
}

TEST_F(InstallRun, FetchesOnlyTheRuntimeWhenFilesAreCurrent)
{
    publish_runtime("runtime archive");
    publish_manifest({});
    run(state());
    EXPECT_EQ(events, (Strings{"total_files 0", "total_downloads 1", "downloading 1 jdk21-linux-amd64.tar.gz",
                               "complete Update completed"}));
    EXPECT_TRUE(contains(log, "Files to check: []"));
    EXPECT_TRUE(contains(log, "Installed Launcher Java version: None"));
    EXPECT_EQ(unpacked, Strings{"jdk21-linux-amd64.tar.gz"});
    EXPECT_EQ(test::read_file(install / "jdk21-linux-amd64.tar.gz"), "runtime archive");
    const auto requested = server->requested_paths();
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/java.json"), 2);
}

TEST_F(InstallRun, AnArchiveThatFailedToDownloadIsNotUnpacked)
{
    // What an interrupted earlier run left under the archive's name is not this release's.
    publish_runtime("runtime");
    install_matching_runtime();
    Json broken = entry("assets.zip", "zip bytes");
    broken["url"] = "http://127.0.0.1/files/assets.zip";
    publish_manifest({{"assets/icon.png", broken}, {"a.jar", entry("a.jar", "ay")}});
    test::write_file(install / "assets.zip", "an archive left by an earlier run");

    run(state());
    EXPECT_TRUE(contains(events, "error Failed to download assets.zip"));
    EXPECT_EQ(events.back(), "complete Update completed");
    EXPECT_TRUE(unpack_called);
    EXPECT_TRUE(unpacked.empty()) << ::testing::PrintToString(unpacked);
}

TEST_F(InstallRun, FilesThenTheRuntimeWithTheRuntimeFirstToUnpack)
{
    publish_runtime("runtime");
    Json archive = entry("assets.zip", "zip bytes");
    archive["sha256"] = test::sha256_of("icon");  // the digest of the file the archive yields
    Json other = entry("lib.tar.gz", "tar bytes");
    other["sha256"] = test::sha256_of("lib");
    publish_manifest({{"assets/icon.png", archive}, {"x.jar", entry("x.jar", "x")}, {"lib/a.so", other}});

    run(state());
    EXPECT_EQ(events, (Strings{"total_files 3", "checking 1 assets/icon.png", "checking 2 x.jar", "checking 3 lib/a.so",
                               "total_downloads 4", "downloading 1 assets/icon.png", "downloading 2 x.jar",
                               "downloading 3 lib/a.so", "downloading 4 jdk21-linux-amd64.tar.gz",
                               "complete Update completed"}));
    EXPECT_EQ(unpacked, (Strings{"jdk21-linux-amd64.tar.gz", "assets.zip", "lib.tar.gz"}));
}

TEST_F(InstallRun, OnlyArchivesOfChangedEntriesAreQueued)
{
    publish_runtime("runtime");
    install_matching_runtime();
    Json unchanged = entry("same.zip", "zip");
    unchanged["sha256"] = test::sha256_of("kept");
    test::write_file(install / "kept.txt", "kept");
    publish_manifest({{"kept.txt", unchanged}, {"upper", entry("UPPER.ZIP", "u")}, {"gz", entry("x.tgz", "t")}});
    run(state());
    EXPECT_TRUE(unpacked.empty());
    EXPECT_FALSE(std::filesystem::exists(install / "same.zip"));
}

TEST_F(InstallRun, DuplicateFilenamesDownloadAndQueueTwice)
{
    publish_runtime("runtime");
    install_matching_runtime();
    Json first = entry("pack.zip", "pack");
    first["sha256"] = test::sha256_of("one");
    Json second = first;
    second["sha256"] = test::sha256_of("two");
    publish_manifest({{"one", first}, {"two", second}});
    run(state());
    EXPECT_EQ(unpacked, (Strings{"pack.zip", "pack.zip"}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "Downloaded to " + (install / "pack.zip").string()), 2);
}

TEST_F(InstallRun, WithoutAReceiverLogsAllButTheDownloadCount)
{
    publish_runtime("runtime");
    install_matching_runtime();
    publish_manifest({{"a", entry("a", "a")}});
    run(state(), false);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(contains_in_order(log, {"a is missing. Will be downloaded.", "Downloading...", "Installation complete."}));
    EXPECT_FALSE(std::any_of(log.begin(), log.end(),
                             [](const std::string& line) { return line.rfind("Total files to download", 0) == 0; }));
}

struct EndingCase {
    friend void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string profile;
    std::string manifest;  // "" means the server is unreachable
    std::string second_java;
    std::string message;
};

class RunEndings : public test::InstallTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(RunEndings, EndTheRunWithOneError)
{
    const EndingCase& c = GetParam();
    State s = state(c.profile);
    if (c.manifest.empty()) {
        s.server.port = static_cast<std::uint16_t>(test::closed_port());
    } else {
        publish("manifest.json", c.manifest);
        const std::string first_java = Json{{"version", "other"}}.dump();
        server->route("/java.json", [this, first_java, second = c.second_java](const httplib::Request&,
                                                                                  httplib::Response& response) {
            const auto requested = server->requested_paths();
            const bool first = std::count(requested.begin(), requested.end(), "/java.json") == 1;
            response.set_content(first ? first_java : second, "application/json");
        });
    }
    run(s);
    EXPECT_EQ(events, Strings{"error " + c.message});
    EXPECT_EQ(log.back(), c.message);
    EXPECT_FALSE(unpack_called);
    EXPECT_EQ(shortcut_calls, 0);
}

const std::string good_manifest = R"({"linux": {"files": {"a": {"url": "https://127.0.0.1:1/a"}}}})";

INSTANTIATE_TEST_SUITE_P(
    Failures, RunEndings,
    ::testing::Values(
        EndingCase{"manifest_unreachable", "posix", "", "", "Failed to connect to the server."},
        EndingCase{"manifest_not_json", "posix", "<html>", "", "Failed to decode JSON from manifest."},
        EndingCase{"second_java_read_not_json", "posix", good_manifest, "<html>",
                   "Failed to decode JSON from manifest."},
        EndingCase{"unsupported_profile", "java", good_manifest, "", "Unsupported OS: java"},
        EndingCase{"unsupported_profile_unreachable", "java", "", "", "Failed to connect to the server."},
        EndingCase{"no_files_object", "posix", R"({"linux": {"files": []}})", "",
                   "The manifest has no \"files\" object for linux."},
        EndingCase{"no_section", "posix", R"({"windows": {"files": {}}})", "",
                   "The manifest has no \"files\" object for linux."}),
    [](const auto& info) { return info.param.name; });

TEST_F(InstallRun, AnInstallFolderThatCannotBeMadeEndsTheRun)
{
    test::write_file(install_root / "blocker", "a file");
    State s = state();
    s.download_path = install_root / "blocker" / "velmora";
    run(s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("error Cannot create the install folder", 0), 0u) << events[0];
    EXPECT_TRUE(server->requested_paths().empty());
}

TEST_F(InstallRun, ARunWhileAnotherInstallerHoldsTheFolderEndsAndTouchesNothing)
{
    publish_runtime("runtime");
    publish_manifest({{"a.jar", entry("a.jar", "ay")}});
    std::filesystem::create_directories(install);
    const std::string message = "Another installer is already working on " + install.string() + ". Close it and try again.";
    {
        const InstallFolder folder(install);
        const FolderLock other(folder);
        ASSERT_TRUE(other.held()) << other.error();
        run(state());
        EXPECT_EQ(events, Strings{"error " + message});
        EXPECT_EQ(log.back(), message);
        EXPECT_TRUE(server->requested_paths().empty());
        Strings entries;
        for (const auto& found : std::filesystem::recursive_directory_iterator(install))
            entries.push_back(std::filesystem::relative(found.path(), install).string());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (Strings{".velmora-installer", ".velmora-installer/installer.lock"}));
    }
    // Once the other installer has gone, the next run does the work.
    events.clear();
    run(state());
    EXPECT_EQ(events.back(), "complete Update completed");
    EXPECT_EQ(test::read_file(install / "a.jar"), "ay");
}

TEST_F(InstallRun, AManifestNestedTooDeepIsADecodeFailure)
{
    publish("manifest.json", "{\"linux\": {\"files\": {\"a\": {\"sha256\": " + std::string(100000, '[')
                                 + std::string(100000, ']') + "}}}}");
    run(state());
    EXPECT_EQ(events, (Strings{"error Failed to decode JSON from manifest."}));
    EXPECT_TRUE(contains(log, "Failed to decode JSON from manifest."));
}

TEST_F(InstallRun, RunningOutOfMemoryEndsTheRunWithItsLineAndError)
{
    publish_runtime("runtime");
    install_matching_runtime();
    publish_manifest({{"a.jar", entry("a.jar", "ay")}});
    test::LogCapture capture;
    Strings seen;
    bool thrown = false;
    const ProgressCallback receiver = [&](const ProgressEvent& event) {
        seen.push_back(test::describe(event));
        if (!thrown && std::holds_alternative<Checking>(event)) {
            thrown = true;
            throw std::bad_alloc();
        }
    };
    ASSERT_NO_THROW(velmora::install(state(), receiver, FinishingSteps{}));
    EXPECT_EQ(seen.back(), "error The install stopped: not enough memory.");
    EXPECT_TRUE(contains(capture.lines(), "The install stopped: not enough memory."));
}

// Digests come from several workers, but everything with an order keeps it.
struct OrderCase {
    friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    int files;
};

class DigestOrder : public test::InstallTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DigestOrder, LogAndEventsAreTheSameWithOneWorkerAndWithSeveral)
{
    publish_runtime("runtime");
    install_matching_runtime();
    std::vector<std::pair<std::string, Json>> entries;
    for (int i = 0; i < GetParam().files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        const std::string content(static_cast<std::size_t>(1 + (i * 7919) % 300000), static_cast<char>('a' + i % 26));
        entries.emplace_back(name, entry(name, content));
        switch (i % 4) {
        case 0: test::write_file(install / name, content); break;             // up to date
        case 1: test::write_file(install / name, content + "x"); break;       // outdated
        case 2: break;                                                        // missing
        default: std::filesystem::create_directories(install / name); break;  // unreadable: a folder
        }
    }
    publish_manifest(entries);
    std::vector<std::vector<std::string>> logs;
    std::vector<std::vector<std::string>> event_lists;
    for (const unsigned workers : {1u, 2u, 7u}) {
        // Only the check is compared: nothing is downloaded, so each run sees the same folder.
        const State s = state();
        Strings seen;
        test::LogCapture capture;
        RunOptions options;
        options.digest_workers = workers;
        FinishingSteps none{[](const State&, const std::vector<std::string>&, const Cancellation*) { return std::vector<UnpackedArchive>{}; },
                            [](const State&) { return std::set<OutsideEntry>{}; }};
        const ProgressCallback receiver = [&](const ProgressEvent& event) {
            seen.push_back(test::describe(event));
            if (std::holds_alternative<TotalDownloads>(event))
                throw std::runtime_error("stop before downloading");
        };
        velmora::install(s, receiver, none, options);
        logs.push_back(capture.lines());
        event_lists.push_back(seen);
    }
    EXPECT_GT(logs[0].size(), static_cast<std::size_t>(3 * GetParam().files));
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(logs[2], logs[0]);
    EXPECT_EQ(event_lists[1], event_lists[0]);
    EXPECT_EQ(event_lists[2], event_lists[0]);
}

INSTANTIATE_TEST_SUITE_P(Manifests, DigestOrder,
                         ::testing::Values(OrderCase{"one_file", 1}, OrderCase{"a_few", 7}, OrderCase{"many", 120}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
