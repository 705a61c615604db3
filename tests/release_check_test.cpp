#include "tools/release_check.h"

#include "installer/server/documents.h"
#include "tests/support/archives.h"
#include "tests/support/server_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace velmora {
namespace {

using test::Member;
namespace fs = std::filesystem;

// A whole two-platform release as the publisher would serve it: the documents and every
// served file, which a case damages before it is put on the server.
struct Release {
    std::map<std::string, std::string> served;
    Json manifest;
    Json java;
    Json updater;
};

struct ExpectedProblem {
    std::string platform;
    std::string item;
    std::string problem_part;
};

class ReleaseCheckTest : public test::ServerTest {
public:
    std::string archive_bytes(const std::string& kind, const std::vector<Member>& members) const
    {
        const fs::path path = scratch / ("archive" + kind);
        if (kind == ".zip")
            test::write_zip(path, members);
        else
            test::write_tar(path, members);
        return test::read_file(path);
    }

    Json entry(const std::string& path, const std::string& filename, const std::string& key_content) const
    {
        return Json{{"url", url(path)}, {"filename", filename}, {"sha256", test::sha256_of(key_content)}};
    }

protected:
    Release intact() const
    {
        Release release;
        for (const std::string platform : {"linux", "windows"}) {
            Json files = Json::object();
            const std::string jar = "launcher of " + platform;
            release.served[platform + "/launcher.jar"] = jar;
            files["launcher.jar"] = entry(platform + "/launcher.jar", "launcher.jar", jar);
            release.served[platform + "/assets.zip"] = archive_bytes(
                ".zip", {Member{"assets/icon.png", 'f', "icon"}, Member{"assets/theme.txt", 'f', "dark"}});
            files["assets/icon.png"] = entry(platform + "/assets.zip", "assets.zip", "icon");
            release.manifest[platform] = Json{{"files", files}};
        }
        const std::string updater_script = "#!/bin/sh\necho updating\n";
        release.served["linux/updater-bundle.tar.gz"] =
            archive_bytes(".tar.gz", {Member{"updater", 'f', updater_script, 0755}});
        release.manifest["linux"]["files"]["updater"] =
            entry("linux/updater-bundle.tar.gz", "updater-bundle.tar.gz", updater_script);
        release.served["windows/updater.exe"] = "MZ updater";
        release.manifest["windows"]["files"]["updater.exe"] = entry("windows/updater.exe", "updater.exe", "MZ updater");

        release.served["runtime/jdk21-linux-amd64.tar.gz"] = archive_bytes(
            ".tar.gz", {Member{"jdk-21.0.8-full/bin/java", 'f', "#!/bin/sh\n", 0755},
                        Member{"jdk-21.0.8-full/lib/modules", 'f', "modules"}});
        release.served["runtime/jdk21-windows-amd64.zip"] = archive_bytes(
            ".zip", {Member{"jdk-21.0.8-full/bin/java.exe", 'f', "MZ java"},
                     Member{"jdk-21.0.8-full/lib/modules", 'f', "modules"}});
        release.java["version"] = R"(openjdk version "21.0.8" 2025-07-15 LTS)";
        for (const auto& [platform, key] : {std::pair{"linux", "jdk21-linux-amd64.tar.gz"},
                                            std::pair{"windows", "jdk21-windows-amd64.zip"}}) {
            Json runtime = entry(std::string("runtime/") + key, key, "");
            runtime["sha256"] = test::sha256_of(release.served[std::string("runtime/") + key]);
            release.java[platform] = Json{{"files", {{key, runtime}}}};
        }
        release.updater = Json{{"windows", {{"run", "updater.exe"}}}, {"linux", {{"run", "updater"}}}};
        return release;
    }

    void serve(const Release& release) const
    {
        for (const auto& [path, content] : release.served)
            publish(path, content);
        if (!release.manifest.is_null())
            publish("manifest.json", release.manifest.dump());
        publish("java.json", release.java.dump());
        publish("updater.json", release.updater.dump());
    }

    ReleaseCheckResult check() const
    {
        ReleaseCheckOptions options;
        options.base_url = url("");
        options.trust = test::test_trust();
        options.work_folder = work.path();
        return check_release(options);
    }

    test::TempDir scratch;
    test::TempDir work;
};

struct DamageCase {
    const char* name;
    std::function<void(Release&, ReleaseCheckTest&)> damage;
    std::vector<ExpectedProblem> expected;
};

void PrintTo(const DamageCase& damage_case, std::ostream* out)
{
    *out << damage_case.name;
}

std::string flip_stored_content(std::string zip, const std::string& content)
{
    const auto at = zip.find(content);
    zip[at] ^= 0x20;
    return zip;
}

class ReleaseDamage : public ReleaseCheckTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ReleaseDamage, IsReportedOnceWhereItLies)
{
    Release release = intact();
    GetParam().damage(release, *this);
    serve(release);

    const ReleaseCheckResult result = check();

    std::vector<std::string> found;
    for (const auto& problem : result.problems)
        found.push_back(problem.platform + " | " + problem.item + " | " + problem.problem);
    ASSERT_EQ(result.problems.size(), GetParam().expected.size()) << ::testing::PrintToString(found);
    for (std::size_t i = 0; i < GetParam().expected.size(); ++i) {
        const auto& expected = GetParam().expected[i];
        EXPECT_EQ(result.problems[i].platform, expected.platform) << found[i];
        EXPECT_EQ(result.problems[i].item, expected.item) << found[i];
        EXPECT_NE(result.problems[i].problem.find(expected.problem_part), std::string::npos) << found[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseDamage,
    ::testing::Values(
        DamageCase{"Intact", [](Release&, ReleaseCheckTest&) {}, {}},
        DamageCase{"CorruptedPlainFile",
                   [](Release& r, ReleaseCheckTest&) { r.served["linux/launcher.jar"] = "launcher of linuX"; },
                   {{"linux", "launcher.jar", "SHA-256 is"}}},
        DamageCase{"ArchiveWithoutItsKey",
                   [](Release& r, ReleaseCheckTest& t) {
                       r.served["windows/assets.zip"] =
                           t.archive_bytes(".zip", {Member{"assets/theme.txt", 'f', "dark"}});
                   },
                   {{"windows", "assets/icon.png", "assets.zip does not yield it"}}},
        DamageCase{"DownloadMissing", [](Release& r, ReleaseCheckTest&) { r.served.erase("linux/launcher.jar"); },
                   {{"linux", "launcher.jar", "HTTP 404"}}},
        DamageCase{"ArchiveFailsItsChecksum",
                   [](Release& r, ReleaseCheckTest&) {
                       r.served["linux/assets.zip"] = flip_stored_content(r.served["linux/assets.zip"],
                                                                                          "dark");
                   },
                   {{"linux", "assets/icon.png", "assets.zip does not unpack: assets/theme.txt: CRC-32 mismatch"}}},
        DamageCase{"ArchiveMemberClimbsOut",
                   [](Release& r, ReleaseCheckTest& t) {
                       r.served["linux/updater-bundle.tar.gz"] = t.archive_bytes(
                           ".tar.gz", {Member{"updater", 'f', "#!/bin/sh\necho updating\n", 0755},
                                       Member{"../../outside", 'f', "escaped"}});
                   },
                   {{"linux", "updater", "updater-bundle.tar.gz does not unpack"}}},
        DamageCase{"RuntimeWithoutItsProgram",
                   [](Release& r, ReleaseCheckTest& t) {
                       const std::string zip =
                           t.archive_bytes(".zip", {Member{"jdk-21.0.8-full/lib/modules", 'f', "modules"}});
                       r.served["runtime/jdk21-windows-amd64.zip"] = zip;
                       r.java["windows"]["files"]["jdk21-windows-amd64.zip"]["sha256"] = test::sha256_of(zip);
                   },
                   {{"windows", "jdk21-windows-amd64.zip", "does not yield the runtime's jdk-21.0.8-full/bin/java.exe"}}},
        DamageCase{"RuntimeArchiveCorrupted",
                   [](Release& r, ReleaseCheckTest&) { r.served["runtime/jdk21-linux-amd64.tar.gz"] += "x"; },
                   {{"linux", "jdk21-linux-amd64.tar.gz", "SHA-256 of the download is"}}},
        DamageCase{"UpdaterNotInstalled",
                   [](Release& r, ReleaseCheckTest&) { r.updater["windows"]["run"] = "launcher-updater.exe"; },
                   {{"windows", "launcher-updater.exe", "not a file that the release installs"}}},
        DamageCase{"UpdaterOutsideTheFolder",
                   [](Release& r, ReleaseCheckTest&) { r.updater["linux"]["run"] = "/usr/bin/updater"; },
                   {{"linux", "updater.json", "is not a path inside the install folder"}}},
        DamageCase{"KeyWithADriveOnWindows",
                   [](Release& r, ReleaseCheckTest&) {
                       r.manifest["windows"]["files"]["C:/Windows/evil.dll"] = r.manifest["windows"]["files"]["launcher.jar"];
                   },
                   {{"windows", "C:/Windows/evil.dll", "leads outside the install folder"}}},
        DamageCase{"NoManifest", [](Release& r, ReleaseCheckTest&) { r.manifest = Json(); },
                   {{"", "manifest.json", "not a JSON document"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReleaseCheckTest, NothingAnArchiveHoldsLandsOutsideTheScratchFolder)
{
    Release release = intact();
    release.served["linux/updater-bundle.tar.gz"] =
        archive_bytes(".tar.gz", {Member{"updater", 'f', "#!/bin/sh\n", 0755}, Member{"link", 'l', "", 0777, "../.."},
                                  Member{"link/planted", 'f', "escaped"}});
    serve(release);

    check();

    EXPECT_FALSE(fs::exists(work.path().parent_path() / "planted"));
    EXPECT_FALSE(fs::exists(work.path() / "planted"));
}

TEST_F(ReleaseCheckTest, ReportsProgressUpToTheLastStepOfEachPlatform)
{
    serve(intact());
    std::map<std::string, std::pair<std::size_t, std::size_t>> last;
    ReleaseCheckOptions options;
    options.base_url = url("");
    options.trust = test::test_trust();
    options.work_folder = work.path();
    options.progress = [&](const CheckProgress& progress) {
        EXPECT_LE(progress.done, progress.total);
        last[progress.platform] = {progress.done, progress.total};
    };

    EXPECT_TRUE(check_release(options).passed());
    // linux: runtime, launcher, assets, updater bundle and three archives; windows: four
    // downloads and two archives.
    EXPECT_EQ(last["linux"], (std::pair<std::size_t, std::size_t>{7, 7}));
    EXPECT_EQ(last["windows"], (std::pair<std::size_t, std::size_t>{6, 6}));
}

TEST_F(ReleaseCheckTest, AServerWithUntrustedCertificateIsNotChecked)
{
    serve(intact());
    ReleaseCheckOptions options;
    options.base_url = url("");
    options.trust = std::make_shared<TrustStore>("");
    options.work_folder = work.path();

    const ReleaseCheckResult result = check_release(options);

    ASSERT_EQ(result.problems.size(), 3u);
    EXPECT_EQ(result.problems[0].item, "manifest.json");
    EXPECT_NE(result.problems[0].problem.find("no connection"), std::string::npos);
    EXPECT_EQ(result.downloads, 0u);
}

}  // namespace
}  // namespace velmora
