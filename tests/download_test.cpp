#include "installer/engine/download.h"
#include "installer/files/private_folder.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora {
namespace {

using Strings = std::vector<std::string>;

class Download : public test::InstallTest {
protected:
    Download()
    {
        std::filesystem::create_directories(install);
        test::write_file(install_root / "sentinel", "outside");
    }

    // Downloads one entry of `manifest` and records events and log lines.
    bool fetch(const std::string& key, const Json& manifest)
    {
        HttpClient client(test::test_trust());
        test::LogCapture capture;
        const bool stored = download_from_manifest(state(), client, key, manifest,
                                                   [this](const ProgressEvent& e) { events.push_back(test::describe(e)); });
        log = capture.lines();
        return stored;
    }

    static Json manifest_of(const std::string& key, const Json& entry)
    {
        return Json{{"linux", {{"files", {{key, entry}}}}}};
    }

    // What the folder holds besides the installer's private folder, and what that folder's
    // parts hold.
    Strings leftovers() const
    {
        Strings names;
        for (const auto& item : std::filesystem::directory_iterator(install)) {
            if (item.path().filename() != private_folder_name)
                names.push_back(item.path().filename().string());
        }
        const auto parts = install / native_relative(parts_folder());
        if (std::filesystem::exists(parts)) {
            for (const auto& item : std::filesystem::directory_iterator(parts))
                names.push_back("parts/" + item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Download, StoresTheBodyUnderItsFilenameAndChecksItsDigest)
{
    const Json e = entry("a.jar", std::string(1 << 20, 'x'));
    EXPECT_TRUE(fetch("a.jar", manifest_of("a.jar", e)));
    EXPECT_EQ(test::read_file(install / "a.jar"), std::string(1 << 20, 'x'));
    EXPECT_EQ(log, Strings{"Downloaded to " + (install / "a.jar").string()});
    EXPECT_TRUE(events.empty());
}

TEST_F(Download, AnErrorPageIsStoredLikeAFile)
{
    server->route("/files/page.html", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("<html>not found</html>", "text/html");
    });
    const Json e{{"url", url("files/page.html")}, {"filename", "page.html"}};
    EXPECT_TRUE(fetch("page.html", manifest_of("page.html", e)));
    EXPECT_EQ(test::read_file(install / "page.html"), "<html>not found</html>");
    EXPECT_TRUE(events.empty());
}

TEST_F(Download, ADigestMismatchLeavesNothingAtThePath)
{
    test::write_file(install / "a.jar", "previous");
    Json e = entry("a.jar", "served");
    e["sha256"] = test::sha256_of("expected");
    EXPECT_FALSE(fetch("a.jar", manifest_of("a.jar", e)));
    EXPECT_EQ(events, Strings{"error Failed to download a.jar"});
    EXPECT_EQ(log.front(), "Downloaded to " + (install / "a.jar").string());
    EXPECT_EQ(leftovers(), Strings{});
}

TEST_F(Download, AnArchiveUnderAnotherNameIsNotCheckedWhole)
{
    Json e = entry("pack.zip", "zip bytes");
    e["sha256"] = test::sha256_of("a file inside");
    EXPECT_TRUE(fetch("inside.txt", manifest_of("inside.txt", e)));
    EXPECT_EQ(test::read_file(install / "pack.zip"), "zip bytes");
}

TEST_F(Download, AConnectionFailureKeepsTheOldFile)
{
    test::write_file(install / "a.jar", "previous");
    const Json e{{"url", "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/a.jar"}, {"filename", "a.jar"}};
    EXPECT_FALSE(fetch("a.jar", manifest_of("a.jar", e)));
    // Refused every time: four retries, then the failure as it was always reported.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log.back(), "Failed to connect to the server.");
    EXPECT_EQ(events, Strings{"error Failed to download a.jar"});
    EXPECT_EQ(test::read_file(install / "a.jar"), "previous");
    EXPECT_EQ(leftovers(), Strings{"a.jar"});
}

TEST_F(Download, ABodyCutShortLeavesNoTornFile)
{
    test::write_file(install / "a.jar", "previous");
    server->route("/files/a.jar", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1 << 20, "application/octet-stream",
                                      [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0)
                                              return false;
                                          const std::string half(1 << 19, 'h');
                                          return sink.write(half.data(), half.size());
                                      });
    });
    const Json e{{"url", url("files/a.jar")}, {"filename", "a.jar"}};
    EXPECT_FALSE(fetch("a.jar", manifest_of("a.jar", e)));
    EXPECT_EQ(events, Strings{"error Failed to download a.jar"});
    EXPECT_EQ(test::read_file(install / "a.jar"), "previous");
    EXPECT_EQ(leftovers(), Strings{"a.jar"});
}

TEST_F(Download, AnOverwrittenFileKeepsItsPermissionBits)
{
    test::write_file(install / "updater", "old");
    ::chmod((install / "updater").c_str(), 0750);
    const Json e = entry("updater", "new");
    EXPECT_TRUE(fetch("updater", manifest_of("updater", e)));
    struct stat info {};
    ::stat((install / "updater").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0750u);

    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_TRUE(fetch("fresh", manifest_of("fresh", entry("fresh", "f"))));
    ::stat((install / "fresh").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
}

struct RefusedCase {
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string key;
    Json entry;
    std::string error;
};

class RefusedDownloads : public Download, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDownloads, TouchNothingAndReportTheFile)
{
    const RefusedCase& c = GetParam();
    Json e = c.entry;
    if (e.contains("url") && e["url"] == "SERVED")
        e["url"] = url("files/x");
    publish("files/x", "x");
    EXPECT_FALSE(fetch(c.key, manifest_of(c.key, e)));
    EXPECT_EQ(events, Strings{"error " + c.error});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(test::read_file(install_root / "sentinel"), "outside");
    EXPECT_EQ(leftovers(), Strings{});
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RefusedDownloads,
    ::testing::Values(
        RefusedCase{"parent_escape", "k", Json{{"url", "SERVED"}, {"filename", "../sentinel"}},
                    "Failed to download ../sentinel"},
        RefusedCase{"absolute", "k", Json{{"url", "SERVED"}, {"filename", "/tmp/velmora-absolute"}},
                    "Failed to download /tmp/velmora-absolute"},
        RefusedCase{"plain_http", "k", Json{{"url", "http://127.0.0.1:9/x"}, {"filename", "x"}}, "Failed to download x"},
        RefusedCase{"no_url", "k", Json{{"filename", "x"}}, "Failed to download x"},
        RefusedCase{"no_filename", "k", Json{{"url", "SERVED"}}, "Failed to download k"},
        RefusedCase{"missing_folder", "k", Json{{"url", "SERVED"}, {"filename", "sub/x"}}, "Failed to download sub/x"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Download, OneRunSharesOneConnection)
{
    HttpClient client(test::test_trust());
    Json files = Json::object();
    for (const std::string name : {"a", "b", "c", "d"})
        files[name] = entry(name, name);
    const Json manifest{{"linux", {{"files", files}}}};
    test::LogCapture capture;
    for (const std::string name : {"a", "b", "c", "d"})
        EXPECT_TRUE(download_from_manifest(state(), client, name, manifest, {}));
    EXPECT_EQ(client.connections_opened(), 1);
}

class RunWithBadEntries : public test::InstallTest {};

TEST_F(RunWithBadEntries, EscapingKeysAreNeverReadAndTheRunGoesOn)
{
    publish_runtime("runtime");
    install_matching_runtime();
    test::write_file(install_root / "sentinel", "outside");
    Json escaping = entry("s", "s");
    escaping["filename"] = "../sentinel";
    publish_manifest({{"../sentinel", entry("z", "z")}, {"k", escaping}, {"ok", entry("ok", "fine")}});
    run(state());
    EXPECT_EQ(events, (Strings{"total_files 3", "checking 1 ../sentinel", "error Failed to download ../sentinel",
                               "checking 2 k", "checking 3 ok", "total_downloads 2", "downloading 1 k",
                               "error Failed to download ../sentinel", "downloading 2 ok",
                               "complete Update completed"}));
    EXPECT_EQ(test::read_file(install_root / "sentinel"), "outside");
    EXPECT_EQ(test::read_file(install / "ok"), "fine");
}

TEST_F(RunWithBadEntries, AFailedDownloadDoesNotStopTheNext)
{
    publish_runtime("runtime");
    install_matching_runtime();
    const Json unreachable{{"url", "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/a"},
                           {"filename", "a"}, {"sha256", "00"}};
    Json mismatch = entry("b", "served");
    mismatch["sha256"] = test::sha256_of("other");
    publish_manifest({{"a", unreachable}, {"b", mismatch}, {"c", entry("c", "c")}});
    run(state());
    EXPECT_EQ(events, (Strings{"total_files 3", "checking 1 a", "checking 2 b", "checking 3 c", "total_downloads 3",
                               "downloading 1 a", "error Failed to download a", "downloading 2 b",
                               "error Failed to download b", "downloading 3 c", "complete Update completed"}));
    EXPECT_FALSE(std::filesystem::exists(install / "b"));
    EXPECT_EQ(test::read_file(install / "c"), "c");
}

}  // namespace
}  // namespace velmora
