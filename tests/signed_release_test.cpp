#include "installer/chunks/chunk_index.h"
#include "installer/documents/document_source.h"
#include "installer/documents/documents.h"
#include "installer/documents/release_index.h"
#include "installer/engine/install_run.h"
#include "installer/engine/release_record.h"
#include "installer/base/base64.h"
#include "installer/files/file_reader.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/signing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::contains;
using Strings = std::vector<std::string>;

constexpr const char* refusal_start = "The release is not signed by its publisher: ";
constexpr const char* refusal_end = "; nothing was installed.";

// --- The index's encoding -------------------------------------------------------------------

TEST(Base64, RoundTripsEveryTailLength)
{
    const std::string bytes = std::string("\x00\xff\x10 signed", 10);
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        const std::string part = bytes.substr(0, size);
        EXPECT_EQ(base64_decode(base64_encode(part)), part) << size;
    }
    EXPECT_EQ(base64_encode("Ma"), "TWE=");
}

TEST(Base64, RefusesEveryOtherSpelling)
{
    for (const char* text : {"TWE", "TWF=", "TQ=A", "T===", "TW=E", "TWE=\n", "TW E=", "TWE-", "TWE==", "=TWE"})
        EXPECT_FALSE(base64_decode(text)) << text;
}

// A signed index of three small documents, as JSON to be damaged.
nlohmann::json signed_index_json(std::uint64_t release = 7, std::int64_t expires = test::now_seconds() + 3600)
{
    ReleaseIndex index;
    index.release = release;
    index.expires = expires;
    for (const std::string& name : required_signed_documents())
        index.documents.emplace(name, SignedDocument{sha256_of_bytes(name), name.size()});
    EXPECT_FALSE(sign_release_index(index, test::publisher_key().private_pem));
    return nlohmann::json::parse(release_index_text(index));
}

struct IndexDamage {
    const char* name;
    std::function<void(nlohmann::json&)> damage;
    const char* reason;
};

TEST(ReleaseIndexRead, RefusesIndexesOfTheWrongShape)
{
    const std::vector<IndexDamage> cases = {
        {"format 2", [](nlohmann::json& j) { j["format"] = 2; }, "format 1"},
        {"negative release", [](nlohmann::json& j) { j["release"] = -1; }, "no release number"},
        {"release as text", [](nlohmann::json& j) { j["release"] = "7"; }, "no release number"},
        {"release past exact integers", [](nlohmann::json& j) { j["release"] = std::uint64_t{1} << 60; }, "no release number"},
        {"no expiry", [](nlohmann::json& j) { j.erase("expires"); }, "no expiry time"},
        {"key id of capitals", [](nlohmann::json& j) { j["key"] = "ABCDEF0123456789"; }, "no signing key"},
        {"updater not listed", [](nlohmann::json& j) { j["documents"].erase("updater.json"); }, "does not list updater.json"},
        {"digest in capitals",
         [](nlohmann::json& j) {
             std::string digest = j["documents"]["java.json"]["sha256"];
             std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
             j["documents"]["java.json"]["sha256"] = digest;
         },
         "no digest for java.json"},
        {"length past the document limit",
         [](nlohmann::json& j) { j["documents"]["java.json"]["length"] = max_document_size + 1; }, "no length for java.json"},
        {"document name that climbs",
         [](nlohmann::json& j) { j["documents"]["../x"] = j["documents"]["java.json"]; }, "unusable name"},
        {"document name with a line end",
         [](nlohmann::json& j) { j["documents"]["a\nrelease 9"] = j["documents"]["java.json"]; }, "unusable name"},
        {"signature of 63 bytes", [](nlohmann::json& j) { j["signature"] = base64_encode(std::string(63, 'x')); },
         "not a Base64 Ed25519 signature"},
        {"signature not Base64", [](nlohmann::json& j) { j["signature"] = "@@@@"; }, "not a Base64 Ed25519 signature"},
        {"not an object", [](nlohmann::json& j) { j = nlohmann::json::array(); }, "not a JSON object"},
    };
    for (const auto& c : cases) {
        nlohmann::json index = signed_index_json();
        c.damage(index);
        const ReleaseIndexRead read = read_release_index(index.dump());
        EXPECT_FALSE(read.index) << c.name;
        EXPECT_NE(read.reason.find(c.reason), std::string::npos) << c.name << ": " << read.reason;
    }
    EXPECT_TRUE(read_release_index(signed_index_json().dump()).index);
    EXPECT_FALSE(read_release_index("{").index);
}

TEST(ReleaseIndexSignature, HoldsOnlyForTheValuesThatWereSigned)
{
    const std::vector<ReleaseKey> keys{test::trusted(test::stranger_key()), test::trusted(test::publisher_key())};
    const std::int64_t now = test::now_seconds();
    const ReleaseIndex good = *read_release_index(signed_index_json(7, now + 60).dump()).index;
    EXPECT_FALSE(verify_release_index(good, keys, now));

    const std::vector<std::pair<const char*, std::function<void(ReleaseIndex&)>>> changes = {
        {"release", [](ReleaseIndex& i) { ++i.release; }},
        {"expiry", [](ReleaseIndex& i) { i.expires += 86400; }},
        {"digest", [](ReleaseIndex& i) { i.documents["manifest.json"].sha256[0] ^= 1; }},
        {"length", [](ReleaseIndex& i) { ++i.documents["updater.json"].length; }},
        {"extra document", [](ReleaseIndex& i) { i.documents["extra.json"] = i.documents["java.json"]; }},
        {"signature", [](ReleaseIndex& i) { i.signature[10] ^= 1; }},
    };
    for (const auto& [name, change] : changes) {
        ReleaseIndex changed = good;
        change(changed);
        const auto refusal = verify_release_index(changed, keys, now);
        ASSERT_TRUE(refusal) << name;
        EXPECT_NE(refusal->text().find("does not match key " + good.key_id), std::string::npos) << refusal->text();
    }

    const auto untrusted = verify_release_index(good, {test::trusted(test::stranger_key())}, now);
    ASSERT_TRUE(untrusted);
    EXPECT_NE(untrusted->text().find("which this installer does not trust"), std::string::npos) << untrusted->text();
    const auto stale = verify_release_index(good, keys, now + 60);
    ASSERT_TRUE(stale);
    EXPECT_NE(stale->text().find("expired on " + utc_text(now + 60)), std::string::npos) << stale->text();
}

TEST(ReleaseKeys, ReadsTheBuildSettingAndRefusesAnythingButKeys)
{
    const std::string a = test::publisher_key().public_base64;
    const std::string b = test::stranger_key().public_base64;
    const ReleaseKeysRead both = read_release_keys(" " + a + ";" + b + ", ");
    ASSERT_EQ(both.keys.size(), 2u);
    EXPECT_EQ(both.keys[0].id, test::publisher_key().id);
    EXPECT_EQ(both.keys[1].id, test::stranger_key().id);
    EXPECT_TRUE(read_release_keys("").keys.empty());
    const ReleaseKeysRead bad = read_release_keys(a + ";" + a.substr(4));
    EXPECT_TRUE(bad.keys.empty());
    EXPECT_NE(bad.reason.find("is not a Base64 Ed25519 public key"), std::string::npos);
    EXPECT_EQ(utc_text(0), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(utc_text(1798761599), "2026-12-31 23:59:59 UTC");
}

// --- The install run against a signed release ---------------------------------------------------

class SignedRelease : public test::InstallTest {
protected:
    void publish_release()
    {
        publish_runtime("runtime");
        install_matching_runtime();
        publish_manifest({{"a.jar", entry("a.jar", "ay")}});
        publish("updater.json", R"({"linux": {"run": "updater"}, "windows": {"run": "updater.exe"}})");
    }

    void sign(std::uint64_t number, std::int64_t expires = test::now_seconds() + 86400,
              const ReleaseKeyPair& key = test::publisher_key())
    {
        test::sign_release(release.path(), key, number, expires);
    }

    State signed_state() const
    {
        State signed_state = state();
        signed_state.server.release_keys = {test::trusted(test::publisher_key())};
        return signed_state;
    }

    void edit_index(const std::function<void(nlohmann::json&)>& change)
    {
        auto index = nlohmann::json::parse(test::read_file(release / "release.sig.json"));
        change(index);
        publish("release.sig.json", index.dump());
    }
};

class HostileSignedRelease;

struct HostileRelease {
    const char* name;
    std::function<void(HostileSignedRelease&)> make;
    const char* reason;
};

void PrintTo(const HostileRelease& hostile, std::ostream* out)
{
    *out << hostile.name;
}

class HostileSignedRelease : public SignedRelease, public ::testing::WithParamInterface<HostileRelease> {
public:
    // A test reaches its fixture's protected helpers through these.
    void sign_as(std::uint64_t n, std::int64_t expires, const ReleaseKeyPair& key) { sign(n, expires, key); }
    void change_index(const std::function<void(nlohmann::json&)>& change) { edit_index(change); }
    void serve(const std::string& path, const std::string& content) { publish(path, content); }
    std::string served(const std::string& path) { return test::read_file(release / path); }
    fs::path folder() const { return install; }
    dev::DevServer& dev_server() { return *server; }
};

TEST_P(HostileSignedRelease, IsRefusedBeforeAnythingIsCheckedOrWritten)
{
    publish_release();
    GetParam().make(*this);
    const auto before = test::files_below(install);

    run(signed_state());

    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(events);
    const std::string& line = events.front();
    EXPECT_TRUE(line.starts_with(std::string("error ") + refusal_start)) << line;
    EXPECT_TRUE(line.ends_with(refusal_end)) << line;
    EXPECT_NE(line.find(GetParam().reason), std::string::npos) << line;
    EXPECT_TRUE(contains(log, line.substr(6)));
    for (const std::string later : {"Files to check", "Downloading...", "Installation complete."}) {
        EXPECT_FALSE(std::any_of(log.begin(), log.end(), [&](const auto& l) { return l.starts_with(later); }))
            << later;
    }
    // The lock that keeps a second installer out is taken before the release is looked at and
    // holds nothing of it.
    auto after = test::files_below(install);
    after.erase(".velmora-installer/installer.lock");
    if (!before.contains(".velmora-installer"))
        after.erase(".velmora-installer");
    EXPECT_EQ(after, before);
    EXPECT_FALSE(unpack_called);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSignedRelease,
    ::testing::Values(
        HostileRelease{"ManifestChangedAfterSigning",
                       [](HostileSignedRelease& t) {
                           t.sign_as(5, test::now_seconds() + 600, test::publisher_key());
                           t.serve("manifest.json", t.served("manifest.json") + " ");
                       },
                       "manifest.json is longer than the"},
        HostileRelease{"ManifestOfTheSameLengthChanged",
                       [](HostileSignedRelease& t) {
                           t.sign_as(5, test::now_seconds() + 600, test::publisher_key());
                           std::string manifest = t.served("manifest.json");
                           manifest[manifest.find("a.jar")] = 'b';
                           t.serve("manifest.json", manifest);
                       },
                       "manifest.json does not match the digest its index states"},
        HostileRelease{"RuntimeManifestShorterThanStated",
                       [](HostileSignedRelease& t) {
                           t.sign_as(5, test::now_seconds() + 600, test::publisher_key());
                           std::string java = t.served("java.json");
                           t.serve("java.json", java.substr(0, java.size() - 1));
                       },
                       "java.json is "},
        HostileRelease{"UpdaterChangedAfterSigning",
                       [](HostileSignedRelease& t) {
                           t.sign_as(5, test::now_seconds() + 600, test::publisher_key());
                           t.serve("updater.json", R"({"linux": {"run": "evil"}, "windows": {"run": "updater.exe"}})");
                       },
                       "updater.json is "},
        HostileRelease{"SignedByAnotherKey",
                       [](HostileSignedRelease& t) {
                           t.sign_as(5, test::now_seconds() + 600, test::stranger_key());
                       },
                       "which this installer does not trust"},
        HostileRelease{"SignatureNotBase64",
                       [](HostileSignedRelease& t) {
                           t.sign_as(5, test::now_seconds() + 600, test::publisher_key());
                           t.change_index([](nlohmann::json& j) { j["signature"] = "not a signature"; });
                       },
                       "not a Base64 Ed25519 signature"},
        HostileRelease{"ReleaseNumberRaisedAfterSigning",
                       [](HostileSignedRelease& t) {
                           t.sign_as(5, test::now_seconds() + 600, test::publisher_key());
                           t.change_index([](nlohmann::json& j) { j["release"] = 6; });
                       },
                       "signature does not match key"},
        HostileRelease{"OlderThanTheLastAccepted",
                       [](HostileSignedRelease& t) {
                           test::write_file(t.folder() / private_folder_name / release_record_name, "10\n");
                           t.sign_as(9, test::now_seconds() + 600, test::publisher_key());
                       },
                       "release 9 is older than release 10, which this folder already holds"},
        // Installers before the private folder kept the number at the folder's root.
        HostileRelease{"OlderThanTheLastAcceptedByAnEarlierInstaller",
                       [](HostileSignedRelease& t) {
                           test::write_file(t.folder() / legacy_release_record_name, "10\n");
                           t.sign_as(9, test::now_seconds() + 600, test::publisher_key());
                       },
                       "release 9 is older than release 10, which this folder already holds"},
        HostileRelease{"Expired",
                       [](HostileSignedRelease& t) {
                           t.sign_as(5, test::now_seconds() - 1, test::publisher_key());
                       },
                       "the index expired on "},
        HostileRelease{"IndexMissing", [](HostileSignedRelease&) {}, "release.sig.json answered HTTP 404"},
        HostileRelease{"IndexAnHtmlPage",
                       [](HostileSignedRelease& t) { t.serve("release.sig.json", "<html>Not here</html>"); },
                       "the index is not a JSON object"},
        HostileRelease{"ManifestWithoutEnd",
                       [](HostileSignedRelease& t) {
                           t.sign_as(5, test::now_seconds() + 600, test::publisher_key());
                           // A body that never ends: the read stops at the stated length.
                           t.dev_server().route("/manifest.json", [](const httplib::Request&, httplib::Response& response) {
                               response.set_chunked_content_provider(
                                   "application/json", [](std::size_t offset, httplib::DataSink& sink) {
                                       if (offset > (std::size_t{256} << 20))
                                           return false;
                                       const std::string chunk(64 * 1024, ' ');
                                       return sink.write(chunk.data(), chunk.size());
                                   });
                           });
                       },
                       "manifest.json is longer than the"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignedRelease, ASignedReleaseInstallsAndOnlyANewerOneMovesTheRecord)
{
    publish_release();
    sign(5);
    run(signed_state());
    EXPECT_EQ(events.back(), "complete Update completed");
    EXPECT_EQ(test::read_file(install / "a.jar"), "ay");
    EXPECT_EQ(test::read_file(install / private_folder_name / release_record_name), "5\n");
    const Strings requested = server->requested_paths();
    // No root is published: the walk's first question finds none, and the index comes next.
    ASSERT_GE(requested.size(), 2u);
    EXPECT_EQ(requested[0], "/root.1.json");
    EXPECT_EQ(requested[1], "/release.sig.json");
    // The index pins java.json's bytes: it is read once, not once per reader.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/java.json"), 1);

    // The same release again is fine; a newer one moves the record on.
    events.clear();
    run(signed_state());
    EXPECT_EQ(events.back(), "complete All files up to date");
    sign(8);
    events.clear();
    run(signed_state());
    EXPECT_EQ(events.back(), "complete All files up to date");
    EXPECT_EQ(test::read_file(install / private_folder_name / release_record_name), "8\n");
}

TEST_F(SignedRelease, EveryDownloadMustBePinnedByTheSignedManifest)
{
    // An archive is listed under the first file it yields; only "download_sha256" pins the
    // archive's own bytes, and without it a signed release would let anything ride along.
    struct Case {
        const char* name;
        bool with_download_digest;
        const char* line;
    };
    for (const Case& c : {Case{"swapped after signing", true, "Checksum mismatch for "},
                          Case{"no digest of its bytes", false, "Refusing to download bundle.tar.gz: the signed release gives no digest of its bytes."}}) {
        SCOPED_TRACE(c.name);
        publish_runtime("runtime");
        install_matching_runtime();
        Json archive = entry("bundle.tar.gz", "genuine archive");
        archive["sha256"] = test::sha256_of("first file");
        if (c.with_download_digest)
            archive["download_sha256"] = test::sha256_of("genuine archive");
        publish_manifest({{"first.txt", archive}});
        publish("updater.json", R"({"linux": {"run": "updater"}, "windows": {"run": "updater.exe"}})");
        sign(5);
        publish("files/bundle.tar.gz", "hostile archive");

        events.clear();
        run(signed_state());
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const auto& l) { return l.starts_with(c.line); }))
            << ::testing::PrintToString(log);
        EXPECT_TRUE(contains(events, "error Failed to download bundle.tar.gz")) << ::testing::PrintToString(events);
        EXPECT_FALSE(fs::exists(install / "bundle.tar.gz"));
    }
}

// A chunk index is one more download: the signed manifest pins it by its digest, so an index
// swapped on the server after signing is never read, and the file still arrives whole.
TEST_F(SignedRelease, AChunkIndexIsTakenOnlyAsTheSignedManifestPinsIt)
{
    const std::string old_copy = test::random_bytes(4 << 20, 7);
    std::string next = old_copy;
    for (std::size_t i = 0; i < 4096; ++i)
        next[(1 << 20) + i] = static_cast<char>(~next[(1 << 20) + i]);
    test::TempDir scratch;
    const auto index_of = [&](const std::string& content) {
        test::write_file(scratch / "indexed", content);
        FileReader reader(scratch / "indexed");
        return chunk_index_bytes(make_chunk_index(reader).index);
    };
    const std::string index = index_of(next);

    struct Case {
        const char* name;
        std::string served_index;  // what the server answers once the release is signed
        const char* line;
    };
    for (const Case& c : {Case{"as signed", index, "Updating data.bin from local data: "},
                          Case{"swapped after signing", index_of(old_copy), "Downloading data.bin whole: "}}) {
        SCOPED_TRACE(c.name);
        publish_runtime("runtime");
        install_matching_runtime();
        Json listed = entry("data.bin", next);
        listed["size"] = next.size();
        publish("chunks/data.bin.chunks", index);
        listed["chunks"] = Json{{"url", url("chunks/data.bin.chunks")}, {"sha256", test::sha256_of(index)},
                                {"size", index.size()}};
        publish_manifest({{"data.bin", listed}});
        publish("updater.json", R"({"linux": {"run": "updater"}, "windows": {"run": "updater.exe"}})");
        sign(5);
        publish("chunks/data.bin.chunks", c.served_index);
        test::write_file(install / "data.bin", old_copy);

        events.clear();
        log.clear();
        run(signed_state());
        EXPECT_EQ(events.back(), "complete Update completed") << ::testing::PrintToString(log);
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const auto& l) { return l.starts_with(c.line); }))
            << ::testing::PrintToString(log);
        EXPECT_TRUE(test::read_file(install / "data.bin") == next);
    }
}

TEST_F(SignedRelease, TheRunLaunchesTheUpdaterItsOwnCheckedReleaseNames)
{
    // Start-up may have read an older signed updater.json than the one the run checks; the
    // shortcuts and the launch take the run's.
    publish_release();
    sign(5);
    State started = signed_state();
    started.updater = "updater-of-an-older-release";
    std::optional<std::string> shortcut_target;
    std::optional<std::string> named;
    FinishingSteps finishing{[](const State&, const std::vector<std::string>&, const Cancellation*) { return std::vector<UnpackedArchive>{}; },
                             [&](const State& s) {
                                 shortcut_target = s.updater;
                                 return std::set<OutsideEntry>{};
                             }};
    RunOptions options;
    options.updater_named = [&](const std::string& name) { named = name; };
    test::LogCapture capture;
    velmora::install(started, {}, finishing, options);

    EXPECT_EQ(shortcut_target, "updater");
    EXPECT_EQ(named, "updater");
    const Strings requested = server->requested_paths();
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/updater.json"), 1);
}

TEST_F(SignedRelease, ABusyServersErrorPageIsNotTakenForTampering)
{
    // A 503 page longer than the document it stands in for is tried again, not refused.
    publish_release();
    sign(5);
    const std::string updater = test::read_file(release / "updater.json");
    auto answered = std::make_shared<std::atomic<int>>(0);
    server->route("/updater.json", [updater, answered](const httplib::Request&, httplib::Response& response) {
        if (answered->fetch_add(1) == 0) {
            response.status = 503;
            response.set_content(std::string(4096, 'x'), "text/html");
            return;
        }
        response.set_content(updater, "application/json");
    });
    run(signed_state());
    EXPECT_EQ(events.back(), "complete Update completed") << ::testing::PrintToString(log);
    EXPECT_EQ(answered->load(), 2);
}

TEST_F(SignedRelease, ARunWhoseSignedUpdaterDocumentNamesNoneUsesTheDefault)
{
    publish_release();
    publish("updater.json", R"({"windows": {"run": "updater.exe"}})");
    sign(5);
    State started = signed_state();
    started.updater = "updater-of-an-older-release";
    std::optional<std::string> shortcut_target;
    FinishingSteps finishing{[](const State&, const std::vector<std::string>&, const Cancellation*) { return std::vector<UnpackedArchive>{}; },
                             [&](const State& s) {
                                 shortcut_target = s.updater;
                                 return std::set<OutsideEntry>{};
                             }};
    test::LogCapture capture;
    velmora::install(started, {}, finishing, {});
    EXPECT_EQ(shortcut_target, default_updater(Profile{"posix"}));
}

TEST_F(SignedRelease, AnInstallerWithoutKeysNeverAsksForTheIndex)
{
    publish_release();
    sign(5);
    run(state());
    EXPECT_EQ(events.back(), "complete Update completed");
    const Strings requested = server->requested_paths();
    EXPECT_EQ(requested, (Strings{"/manifest.json", "/java.json", "/files/a.jar"}));
    EXPECT_FALSE(fs::exists(install / private_folder_name / release_record_name));
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const auto& l) { return l.find("signed") != std::string::npos; }));
}

TEST_F(SignedRelease, StartUpTakesTheUpdaterOnlyFromASignedRelease)
{
    publish_release();
    sign(5);
    test::LogCapture capture;
    EXPECT_EQ(get_updater(Profile{"posix"}, signed_state().server, "default"), "updater");

    publish("updater.json", R"({"linux": {"run": "evil"}, "windows": {"run": "evil.exe"}})");
    EXPECT_EQ(get_updater(Profile{"posix"}, signed_state().server, "default"), "default");
    const Strings lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with(refusal_start)) << lines.back();
    EXPECT_NE(lines.back().find("updater.json"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace velmora
