#include "tools/publish/release_check.h"

#include "installer/chunks/chunk_index.h"
#include "installer/files/file_reader.h"
#include "installer/documents/documents.h"
#include "tests/support/archives.h"
#include "tests/support/server_fixture.h"
#include "tests/support/signing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

extern char** environ;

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

    void serve(Release release) const
    {
        for (const auto& [path, content] : release.served)
            publish(path, content);
        // Each entry states the size of what its address serves, as the publisher writes it,
        // unless a case states another.
        for (Json* document : {&release.manifest, &release.java}) {
            for (const std::string platform : {"linux", "windows"}) {
                if (!document->is_object() || !document->contains(platform))
                    continue;
                for (auto& [key, entry] : (*document)[platform]["files"].items()) {
                    const std::string served_as = entry.value("url", "").substr(url("").size());
                    if (!entry.contains("size") && release.served.contains(served_as))
                        entry["size"] = release.served.at(served_as).size();
                }
            }
        }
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
        DamageCase{"ArchiveBytesUnlikeTheirDigest",
                   [](Release& r, ReleaseCheckTest&) {
                       r.manifest["linux"]["files"]["assets/icon.png"]["download_sha256"] = test::sha256_of("other");
                   },
                   {{"linux", "assets/icon.png", "\"download_sha256\" lists"}}},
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
                   // The refused archive is taken back whole, the updater with it.
                   {{"linux", "updater", "updater-bundle.tar.gz does not unpack"},
                    {"linux", "updater", "the updater is not a file that the release installs"}}},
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
        // A body past its stated size is stopped there, as the installer stops it.
        DamageCase{"DownloadLongerThanItsSize",
                   [](Release& r, ReleaseCheckTest&) { r.manifest["linux"]["files"]["launcher.jar"]["size"] = 5; },
                   {{"linux", "launcher.jar", "the server sent more than the stated size of 5 bytes"}}},
        DamageCase{"DownloadShorterThanItsSize",
                   [](Release& r, ReleaseCheckTest&) {
                       r.manifest["windows"]["files"]["updater.exe"]["size"] = 10000;
                   },
                   // A download that fails is not installed, so the updater is missing too.
                   {{"windows", "updater.exe", "the download is 10 bytes, \"size\" lists 10000"},
                    {"windows", "updater.exe", "the updater is not a file that the release installs"}}},
        DamageCase{"SizeThatIsNoNumber",
                   [](Release& r, ReleaseCheckTest&) { r.manifest["linux"]["files"]["launcher.jar"]["size"] = "18"; },
                   {{"linux", "launcher.jar", "its \"size\" is not a number of bytes: an installer refuses"}}},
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

TEST_F(ReleaseCheckTest, WarnsWhenABrokenDownloadCouldNotBeContinued)
{
    const Release release = intact();
    serve(release);
    EXPECT_TRUE(check().warnings.empty());

    // The same files from a server that names no validator.
    for (const auto& [path, content] : release.served) {
        server->route("/" + path, [content = content](const httplib::Request&, httplib::Response& response) {
            response.set_content(content, "application/octet-stream");
        });
    }
    const ReleaseCheckResult result = check();
    EXPECT_TRUE(result.passed());
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("names no ETag or Last-Modified: a download broken off starts again"),
              std::string::npos)
        << result.warnings[0];
}

// A plain file large enough for chunk data, with its index as the publisher writes it.
struct ChunkedFile {
    std::string content;
    std::string index;
};

ChunkedFile chunked_file(const test::TempDir& scratch, std::size_t size)
{
    ChunkedFile file;
    std::uint64_t state = 12345;
    file.content.resize(size);
    for (auto& byte : file.content) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        byte = static_cast<char>(state >> 56);
    }
    test::write_file(scratch / "chunked", file.content);
    FileReader reader(scratch / "chunked");
    file.index = chunk_index_bytes(make_chunk_index(reader).index);
    return file;
}

class ChunkDataCheck : public ReleaseCheckTest {
protected:
    // The intact release with a chunked "data.bin" on Linux, served as `file` and listed with
    // `index` as its chunk index.
    Release with_chunks(const ChunkedFile& file, const std::string& index, const std::string& listed_index) const
    {
        Release release = intact();
        release.served["linux/data.bin"] = file.content;
        release.served["chunks/linux/data.bin.chunks"] = index;
        Json entry = this->entry("linux/data.bin", "data.bin", file.content);
        entry["chunks"] = Json{{"url", url("chunks/linux/data.bin.chunks")},
                               {"sha256", test::sha256_of(listed_index)},
                               {"size", listed_index.size()}};
        release.manifest["linux"]["files"]["data.bin"] = entry;
        return release;
    }

    const ChunkedFile file = chunked_file(scratch, 3 << 20);
};

TEST_F(ChunkDataCheck, AnIntactIndexPassesWithoutWarnings)
{
    serve(with_chunks(file, file.index, file.index));
    const ReleaseCheckResult result = check();
    EXPECT_TRUE(result.passed()) << (result.problems.empty() ? "" : result.problems[0].problem);
    EXPECT_TRUE(result.warnings.empty()) << result.warnings[0];
}

struct ChunkDamage {
    friend void PrintTo(const ChunkDamage& c, std::ostream* os) { *os << c.name; }
    std::string name;
    /// Changes the served index; the entry lists the damaged one unless `listed_intact`.
    std::function<void(std::string&)> damage;
    bool listed_intact;
    std::string problem_part;
};

class ChunkDataDamage : public ChunkDataCheck, public ::testing::WithParamInterface<ChunkDamage> {};

TEST_P(ChunkDataDamage, IsReportedOnTheFile)
{
    std::string index = file.index;
    GetParam().damage(index);
    serve(with_chunks(file, index, GetParam().listed_intact ? file.index : index));
    const ReleaseCheckResult result = check();
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].platform, "linux");
    EXPECT_EQ(result.problems[0].item, "data.bin");
    EXPECT_NE(result.problems[0].problem.find(GetParam().problem_part), std::string::npos) << result.problems[0].problem;
}

INSTANTIATE_TEST_SUITE_P(
    ChunkDataCheck, ChunkDataDamage,
    ::testing::Values(
        // A chunk's digest (the third byte of the first chunk's digest) no longer the file's.
        ChunkDamage{"wrong_chunk_digest", [](std::string& b) { b[72 + 12 + 2] ^= 1; }, false,
                    "chunk 0 (bytes 0 to"},
        ChunkDamage{"index_not_as_listed", [](std::string& b) { b[72 + 12 + 2] ^= 1; }, true, "SHA-256"},
        ChunkDamage{"index_of_another_file", [](std::string& b) { b[40] ^= 1; }, false,
                    "describes a file whose SHA-256"},
        ChunkDamage{"index_that_does_not_read", [](std::string& b) { b.resize(b.size() - 1); }, false,
                    "cannot be read"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChunkDataCheck, WarnsWhenTheServerIgnoresRanges)
{
    serve(with_chunks(file, file.index, file.index));
    server->route("/linux/data.bin", [content = file.content](const httplib::Request&, httplib::Response& response) {
        response.status = 200;  // the whole file, whatever Range asked
        response.set_header("ETag", "\"data\"");
        response.set_chunked_content_provider("application/octet-stream",
                                              [content](std::size_t offset, httplib::DataSink& sink) {
            if (offset < content.size())
                return sink.write(content.data() + offset, std::min<std::size_t>(content.size() - offset, 1 << 16));
            sink.done();
            return true;
        });
    });
    const ReleaseCheckResult result = check();
    EXPECT_TRUE(result.passed());
    bool warned = false;
    for (const auto& warning : result.warnings)
        warned |= warning.find("answers a range (bytes=") != std::string::npos
                  && warning.find("with the whole file: installers download every changed file whole") != std::string::npos;
    EXPECT_TRUE(warned) << ::testing::PrintToString(result.warnings);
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

struct SignedCheckCase {
    const char* name;
    std::function<void(ReleaseCheckTest&, Release&)> after_signing;
    std::int64_t valid_for = 30 * 86400;
    const char* item = nullptr;     // none: the check passes
    const char* problem = nullptr;
};

class SignedReleaseCheck : public ReleaseCheckTest, public ::testing::WithParamInterface<SignedCheckCase> {
public:
    void republish(const std::string& path, const std::string& content) const { publish(path, content); }
    fs::path release_folder() const { return release.path(); }
};

// A first root (the publisher's key as root key) naming a release and a timestamp key, valid
// for `root_for` seconds, with the release signed and stamped for `stamp_for`.
void publish_rooted(ReleaseCheckTest& check, std::int64_t root_for, std::int64_t stamp_for)
{
    auto& t = static_cast<SignedReleaseCheck&>(check);
    test::RootPlan plan;
    plan.root = {&test::publisher_key()};
    plan.release = {&test::role_key("release-a")};
    plan.timestamp = {&test::role_key("timestamp")};
    plan.expires = test::now_seconds() + root_for;
    t.republish("root.1.json", root_text(test::make_root(plan, {&test::publisher_key()})));
    test::sign_release_with(t.release_folder(), {&test::role_key("release-a")}, 4, test::now_seconds() + 30 * 86400);
    test::stamp_release(t.release_folder(), {&test::role_key("timestamp")}, 1, test::now_seconds() + stamp_for);
}

TEST_P(SignedReleaseCheck, VerifiesTheIndexAgainstThePublishersKey)
{
    Release release = intact();
    // As the publisher lists them: every archive with the digest of its own bytes.
    for (const std::string platform : {"linux", "windows"}) {
        for (auto& [key, entry] : release.manifest[platform]["files"].items()) {
            const std::string served_path = entry["url"].get<std::string>().substr(url("").size());
            if (entry["filename"] != key)
                entry["download_sha256"] = test::sha256_of(release.served[served_path]);
        }
    }
    serve(release);
    test::sign_release(release_folder(), test::publisher_key(), 3, test::now_seconds() + GetParam().valid_for);
    GetParam().after_signing(*this, release);

    ReleaseCheckOptions options;
    options.base_url = url("");
    options.trust = test::test_trust();
    options.work_folder = work.path();
    options.release_keys = {test::trusted(test::publisher_key())};
    const ReleaseCheckResult result = check_release(options);

    if (GetParam().item == nullptr) {
        EXPECT_TRUE(result.passed()) << result.problems.front().item << ": " << result.problems.front().problem;
        return;
    }
    ASSERT_FALSE(result.problems.empty());
    EXPECT_EQ(result.problems.front().item, GetParam().item);
    EXPECT_NE(result.problems.front().problem.find(GetParam().problem), std::string::npos)
        << result.problems.front().problem;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedReleaseCheck,
    ::testing::Values(
        SignedCheckCase{"Intact", [](ReleaseCheckTest&, Release&) {}},
        SignedCheckCase{"ManifestChangedAfterSigning",
                        [](ReleaseCheckTest& t, Release& r) {
                            r.manifest["linux"]["files"].erase("launcher.jar");
                            static_cast<SignedReleaseCheck&>(t).republish("manifest.json", r.manifest.dump());
                        },
                        30 * 86400, "manifest.json", "not as the signed index states"},
        SignedCheckCase{"SignedWithAnotherKey",
                        [](ReleaseCheckTest& t, Release&) {
                            test::sign_release(static_cast<SignedReleaseCheck&>(t).release_folder(),
                                               test::stranger_key(), 3, test::now_seconds() + 86400);
                        },
                        30 * 86400, "release.sig.json", "does not trust"},
        SignedCheckCase{"ExpiresWithinAWeek", [](ReleaseCheckTest&, Release&) {}, 2 * 86400, "release.sig.json",
                        "within 7 days"},
        SignedCheckCase{"Expired", [](ReleaseCheckTest&, Release&) {}, -60, "release.sig.json", "expired on"},
        SignedCheckCase{"UnderARoot", [](ReleaseCheckTest& t, Release&) { publish_rooted(t, 365 * 86400, 86400); }},
        SignedCheckCase{"TimestampDueWithinHours",
                        [](ReleaseCheckTest& t, Release&) { publish_rooted(t, 365 * 86400, 2 * 3600); }, 30 * 86400,
                        "timestamp.json", "run velmora-publish timestamp before then"},
        SignedCheckCase{"RootDueWithinAWeek",
                        [](ReleaseCheckTest& t, Release&) { publish_rooted(t, 2 * 86400, 86400); }, 30 * 86400,
                        "root.1.json", "publish the next root (velmora-publish root rotate) before then"}),
    [](const auto& info) { return std::string(info.param.name); });

// velmora-publish is built beside the development server.
std::string publish_program()
{
    return (fs::path(VELMORA_DEV_SERVER_BINARY).parent_path() / "velmora-publish").string();
}

/// `velmora-publish check` as a process of its own: its scratch folders go below `temp`
/// (TMPDIR), its standard output and error to files there beside them.
class CheckProcess {
public:
    CheckProcess(const std::string& base_url, const fs::path& temp, const fs::path& output)
        : output_(output / "stdout"), errors_(output / "stderr")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args = {publish_program(), "check", base_url, "--ca-file", test::pki("ca.pem").string()};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = {"TMPDIR=" + temp.string()};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (!std::string_view(*variable).starts_with("TMPDIR="))
                variables.emplace_back(*variable);
        }
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CheckProcess()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    CheckProcess(const CheckProcess&) = delete;
    CheckProcess& operator=(const CheckProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void send(int signal) const { ::kill(pid_, signal); }

    /// The wait status once the process has ended, or nothing when `limit` passes first.
    std::optional<int> wait(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

    std::string output() const { return test::read_file(output_); }
    std::string errors() const { return test::read_file(errors_); }

private:
    fs::path output_;
    fs::path errors_;
    pid_t pid_ = 0;
    std::optional<int> status_;
};

/// Whether anything below `folder` is named like a download in progress.
bool holds_a_part_file(const fs::path& folder)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().ends_with(".part"))
            return true;
    }
    return false;
}

TEST_F(ReleaseCheckTest, AKeyWithAnEscapeSequenceIsPrintedEscaped)
{
    Release release = intact();
    const std::string key = "x\x1b]0;title\x07";
    release.manifest["linux"]["files"][key] = release.manifest["linux"]["files"]["launcher.jar"];
    serve(release);
    test::TempDir temp;

    CheckProcess check(url(""), temp.path(), scratch.path());
    ASSERT_TRUE(check.started());
    const auto status = check.wait(std::chrono::seconds(120));

    ASSERT_TRUE(status.has_value()) << "the check did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << check.output() << check.errors();
    const std::string output = check.output();
    EXPECT_NE(output.find("x\\x1b]0;title\\x07"), std::string::npos) << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    EXPECT_EQ(output.find('\x07'), std::string::npos) << output;
}

struct InterruptCase {
    friend void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    int signal;
};

class InterruptedCheck : public ReleaseCheckTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptedCheck, RemovesItsScratchFolderAndEndsByTheSignal)
{
    // A download that takes minutes at this rate, so the signal always finds it under way.
    dev::DevServerOptions slow;
    slow.root = release.path();
    slow.certificate = test::pki("server.pem");
    slow.private_key = test::pki("server.key");
    slow.bytes_per_second = 2000;
    server = std::make_unique<dev::DevServer>(slow);
    ASSERT_TRUE(server->running());
    Release release_files = intact();
    const std::string jar(512 * 1024, 'j');
    release_files.served["linux/launcher.jar"] = jar;
    release_files.manifest["linux"]["files"]["launcher.jar"] = entry("linux/launcher.jar", "launcher.jar", jar);
    serve(release_files);
    test::TempDir temp;

    CheckProcess check(url(""), temp.path(), scratch.path());
    ASSERT_TRUE(check.started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holds_a_part_file(temp.path()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(holds_a_part_file(temp.path())) << "no download began: " << check.errors();

    check.send(GetParam().signal);
    const auto status = check.wait(std::chrono::seconds(30));

    ASSERT_TRUE(status.has_value()) << "the check did not stop";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam().signal)
        << "wait status " << *status << ": " << check.errors();
    EXPECT_TRUE(fs::is_empty(temp.path())) << "the scratch folder was left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedCheck,
                         ::testing::Values(InterruptCase{"sigint", SIGINT}, InterruptCase{"sigterm", SIGTERM},
                                           InterruptCase{"sighup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
