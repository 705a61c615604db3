#include "installer/documents/document_source.h"
#include "installer/documents/release_trust.h"
#include "installer/documents/root_document.h"
#include "installer/documents/timestamp_document.h"
#include "installer/engine/install_run.h"
#include "installer/engine/release_record.h"
#include "installer/files/private_folder.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/signing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Keys = std::vector<const ReleaseKeyPair*>;
using Strings = std::vector<std::string>;

constexpr const char* refusal_start = "The release is not signed by its publisher: ";
constexpr const char* refusal_end = "; nothing was installed.";

// The keys of the story: the installer is built with `built_in` (the first root's root key).
const ReleaseKeyPair* built_in() { return &test::publisher_key(); }
const ReleaseKeyPair* key(const char* name) { return &test::role_key(name); }

class RootedRelease : public test::InstallTest {
public:
    /// The release's files and documents, not yet signed.
    void publish_release()
    {
        publish_runtime("runtime");
        install_matching_runtime();
        publish_manifest({{"a.jar", entry("a.jar", "ay")}});
        publish("updater.json", R"({"linux": {"run": "updater"}, "windows": {"run": "updater.exe"}})");
    }

    /// Root 1 of the story: the built-in key as root key, A releases, T stamps.
    static test::RootPlan first_plan()
    {
        test::RootPlan plan;
        plan.root = {built_in()};
        plan.release = {key("release-a")};
        plan.timestamp = {key("timestamp")};
        return plan;
    }

    void serve_root(const RootDocument& root, std::optional<std::uint64_t> as = std::nullopt)
    {
        publish(root_file_name(as.value_or(root.version)), root_text(root));
    }

    /// The index signed by `keys` as release `number`, and a timestamp for it by T.
    void sign_and_stamp(const Keys& keys, std::uint64_t number = 5, std::uint64_t stamp_version = 100)
    {
        test::sign_release_with(release.path(), keys, number, test::now_seconds() + 30 * 86400);
        test::stamp_release(release.path(), {key("timestamp")}, stamp_version, test::now_seconds() + 86400);
    }

    /// Keeps `root` in the install folder as the newest one accepted there.
    void keep_root(const RootDocument& root) const
    {
        test::write_file(install / private_folder_name / root_record_name, root_text(root));
    }

    /// The version of the root the install folder keeps; 0 for none.
    std::uint64_t kept_root() const
    {
        const InstallFolder folder(install);
        const auto root = accepted_root(folder);
        return root ? root->version : 0;
    }

    State built_state() const
    {
        State built = state();
        built.server.release_keys = {test::trusted(test::publisher_key())};
        return built;
    }

    fs::path folder() const { return install; }
    fs::path served() const { return release.path(); }
    void serve(const std::string& path, const std::string& content) { publish(path, content); }
};

// --- Each refusal ends the run with its reason, before anything is checked or written ----------

struct Refusal {
    const char* name;
    std::function<void(RootedRelease&)> make;
    const char* reason;
    std::uint64_t kept_root;  ///< the root the folder keeps afterwards
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class RootRefusal : public RootedRelease, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RootRefusal, EndsTheRunWithItsReasonAndNothingInstalled)
{
    publish_release();
    GetParam().make(*this);
    const auto before = test::files_below(install);

    run(built_state());

    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(events) << ::testing::PrintToString(log);
    const std::string& line = events.front();
    EXPECT_TRUE(line.starts_with(std::string("error ") + refusal_start)) << line;
    EXPECT_TRUE(line.ends_with(refusal_end)) << line;
    EXPECT_NE(line.find(GetParam().reason), std::string::npos) << line;
    EXPECT_TRUE(test::contains(log, line.substr(6)));
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const auto& l) { return l.starts_with("Files to check"); }));
    EXPECT_FALSE(unpack_called);
    // Nothing of the release arrives; the private folder may only have taken a root that
    // held, so that the next run starts from it.
    EXPECT_EQ(kept_root(), GetParam().kept_root);
    auto after = test::files_below(install);
    auto before_without = before;
    for (auto* files : {&after, &before_without}) {
        files->erase(".velmora-installer/installer.lock");
        files->erase(".velmora-installer/root.json");
        if (files->size() == 1 || !before.contains(".velmora-installer"))
            files->erase(".velmora-installer");
    }
    EXPECT_EQ(after, before_without);
}

// Root 2 of the story: A is dropped for B, signed by the built-in root key.
RootDocument rotated_root()
{
    test::RootPlan plan = RootedRelease::first_plan();
    plan.version = 2;
    plan.release = {key("release-b")};
    return test::make_root(plan, {built_in()});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RootRefusal,
    ::testing::Values(
        Refusal{"SkippedVersion",
                [](RootedRelease& t) {
                    t.serve_root(test::make_root(RootedRelease::first_plan(), {built_in()}));
                    test::RootPlan third = RootedRelease::first_plan();
                    third.version = 3;
                    t.serve_root(test::make_root(third, {built_in()}), 2);
                    t.sign_and_stamp({key("release-a")});
                },
                "root.2.json holds root 3: roots are taken one version at a time", 1},
        Refusal{"RootSignedOnlyByTheNewKeys",
                [](RootedRelease& t) {
                    t.serve_root(test::make_root(RootedRelease::first_plan(), {built_in()}));
                    test::RootPlan taken_over = RootedRelease::first_plan();
                    taken_over.version = 2;
                    taken_over.root = {key("root-2")};
                    taken_over.release = {key("release-c")};
                    t.serve_root(test::make_root(taken_over, {key("root-2")}));
                    t.sign_and_stamp({key("release-c")});
                },
                "which root 1 does not trust as root keys", 1},
        Refusal{"OlderRootServedAsTheNext",
                [](RootedRelease& t) {
                    t.keep_root(rotated_root());
                    t.serve_root(test::make_root(RootedRelease::first_plan(), {built_in()}), 3);
                    t.sign_and_stamp({key("release-b")});
                },
                "root.3.json holds root 1, not newer than root 2 this installer already trusts", 2},
        Refusal{"OlderRootsWorldReplayed",
                // The folder took root 2; the server hides it and replays root 1's release.
                [](RootedRelease& t) {
                    t.keep_root(rotated_root());
                    t.serve_root(test::make_root(RootedRelease::first_plan(), {built_in()}));
                    t.sign_and_stamp({key("release-a")});
                },
                "which root 2 does not trust as release keys", 2},
        Refusal{"ExpiredRoot",
                [](RootedRelease& t) {
                    test::RootPlan stale = RootedRelease::first_plan();
                    stale.expires = test::now_seconds() - 1;
                    t.serve_root(test::make_root(stale, {built_in()}));
                    t.sign_and_stamp({key("release-a")});
                },
                "root 1 expired on ", 1},
        Refusal{"ExpiredTimestamp",
                [](RootedRelease& t) {
                    t.serve_root(test::make_root(RootedRelease::first_plan(), {built_in()}));
                    test::sign_release_with(t.served(), {key("release-a")}, 5, test::now_seconds() + 86400);
                    test::stamp_release(t.served(), {key("timestamp")}, 100, test::now_seconds() - 1);
                },
                "the timestamp expired on ", 1},
        Refusal{"TimestampNamingAnotherIndex",
                [](RootedRelease& t) {
                    t.serve_root(test::make_root(RootedRelease::first_plan(), {built_in()}));
                    t.sign_and_stamp({key("release-a")}, 5);
                    test::sign_release_with(t.served(), {key("release-a")}, 6, test::now_seconds() + 86400);
                },
                "release.sig.json is not the index the timestamp names", 1},
        Refusal{"TimestampOlderThanTheLastAccepted",
                [](RootedRelease& t) {
                    t.serve_root(test::make_root(RootedRelease::first_plan(), {built_in()}));
                    t.sign_and_stamp({key("release-a")}, 5, 9);
                    test::write_file(t.folder() / private_folder_name / timestamp_record_name, "10\n");
                },
                "timestamp 9 is older than timestamp 10, which this folder already holds", 1},
        Refusal{"TimestampByAReleaseKey",
                [](RootedRelease& t) {
                    t.serve_root(test::make_root(RootedRelease::first_plan(), {built_in()}));
                    test::sign_release_with(t.served(), {key("release-a")}, 5, test::now_seconds() + 86400);
                    test::stamp_release(t.served(), {key("release-a")}, 100, test::now_seconds() + 3600);
                },
                "which root 1 does not trust as timestamp keys", 1},
        Refusal{"ThresholdNotMet",
                // Two release keys must sign; a thief of one of them signs alone.
                [](RootedRelease& t) {
                    test::RootPlan two = RootedRelease::first_plan();
                    two.release = {key("release-a"), key("release-b")};
                    two.release_threshold = 2;
                    t.serve_root(test::make_root(two, {built_in()}));
                    t.sign_and_stamp({key("release-a")});
                },
                "the index has 1 of the 2 valid signatures root 1 requires of its release keys", 1},
        Refusal{"RevokedKey",
                // A was stolen: root 2 drops it. The thief's release, stamped as the server's
                // own, is refused by an installer built with the first root.
                [](RootedRelease& t) {
                    t.serve_root(test::make_root(RootedRelease::first_plan(), {built_in()}));
                    t.serve_root(rotated_root());
                    t.sign_and_stamp({key("release-a")});
                },
                "which root 2 does not trust as release keys", 2},
        Refusal{"IndexWithoutItsTimestampAfterARoot",
                // Once a folder took a root, an index signed as before roots is not enough.
                [](RootedRelease& t) {
                    t.keep_root(test::make_root(RootedRelease::first_plan(), {built_in()}));
                    test::sign_release(t.served(), test::publisher_key(), 5, test::now_seconds() + 86400);
                },
                "timestamp.json answered HTTP 404", 1},
        Refusal{"RootPastItsSize",
                [](RootedRelease& t) {
                    t.serve("root.1.json", std::string(max_root_size + 1, ' '));
                },
                "root.1.json is larger than 65536 bytes", 0},
        Refusal{"RootWithAMemberTwice",
                [](RootedRelease& t) {
                    std::string text = root_text(test::make_root(RootedRelease::first_plan(), {built_in()}));
                    text.insert(text.find("\"version\""), "\"version\": 9,\n  ");
                    t.serve("root.1.json", text);
                },
                "root.1.json: the root is not a JSON object with each member once", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What is taken ---------------------------------------------------------------------------

TEST_F(RootedRelease, AChainOfThreeRootsIsFollowedAndKept)
{
    publish_release();
    // Root 2 hands the root role to a new key (signed by the old and the new), root 3 moves
    // releases and timestamps to new keys under it.
    serve_root(test::make_root(first_plan(), {built_in()}));
    test::RootPlan second = first_plan();
    second.version = 2;
    second.root = {key("root-2")};
    serve_root(test::make_root(second, {built_in(), key("root-2")}));
    test::RootPlan third = second;
    third.version = 3;
    third.release = {key("release-c")};
    third.timestamp = {key("timestamp-3")};
    serve_root(test::make_root(third, {key("root-2")}));
    test::sign_release_with(release.path(), {key("release-c")}, 5, test::now_seconds() + 86400);
    test::stamp_release(release.path(), {key("timestamp-3")}, 100, test::now_seconds() + 3600);

    run(built_state());
    EXPECT_EQ(events.back(), "complete Update completed") << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "a.jar"), "ay");
    EXPECT_EQ(kept_root(), 3u);
    EXPECT_EQ(test::read_file(install / private_folder_name / timestamp_record_name), "100\n");
    Strings requested = server->requested_paths();
    requested.resize(std::min<std::size_t>(requested.size(), 6));
    EXPECT_EQ(requested, (Strings{"/root.1.json", "/root.2.json", "/root.3.json", "/root.4.json", "/timestamp.json",
                                  "/release.sig.json"}));

    // The next run starts from the root the folder keeps.
    const std::size_t asked_before = server->requested_paths().size();
    events.clear();
    run(built_state());
    EXPECT_EQ(events.back(), "complete All files up to date");
    ASSERT_GT(server->requested_paths().size(), asked_before);
    EXPECT_EQ(server->requested_paths()[asked_before], "/root.4.json");
}

TEST_F(RootedRelease, AfterARotationTheSameInstallerTakesTheNewKeysRelease)
{
    publish_release();
    serve_root(test::make_root(first_plan(), {built_in()}));
    serve_root(rotated_root());
    sign_and_stamp({key("release-b")});
    run(built_state());
    EXPECT_EQ(events.back(), "complete Update completed") << ::testing::PrintToString(log);
    EXPECT_EQ(kept_root(), 2u);
}

TEST_F(RootedRelease, ATwoKeyThresholdTakesBothSignatures)
{
    publish_release();
    test::RootPlan two = first_plan();
    two.release = {key("release-a"), key("release-b")};
    two.release_threshold = 2;
    serve_root(test::make_root(two, {built_in()}));
    // The same key twice counts once; the second key makes two.
    sign_and_stamp({key("release-a"), key("release-a"), key("release-b")});
    run(built_state());
    EXPECT_EQ(events.back(), "complete Update completed") << ::testing::PrintToString(log);
}

TEST_F(RootedRelease, AReleaseSignedAsBeforeRootsStillInstalls)
{
    publish_release();
    test::sign_release(release.path(), test::publisher_key(), 5, test::now_seconds() + 86400);
    run(built_state());
    EXPECT_EQ(events.back(), "complete Update completed") << ::testing::PrintToString(log);
    EXPECT_EQ(kept_root(), 0u);
    const Strings requested = server->requested_paths();
    ASSERT_GE(requested.size(), 2u);
    EXPECT_EQ(requested[0], "/root.1.json");
    EXPECT_EQ(requested[1], "/release.sig.json");
}

TEST_F(RootedRelease, ALongChainIsFollowedOverSeveralRuns)
{
    publish_release();
    const std::uint64_t last = max_root_steps + 1;
    for (std::uint64_t version = 1; version <= last; ++version) {
        test::RootPlan plan = first_plan();
        plan.version = version;
        if (version == last)
            plan.release = {key("release-b")};
        serve_root(test::make_root(plan, {built_in()}));
    }
    sign_and_stamp({key("release-b")});

    run(built_state());
    EXPECT_EQ(kept_root(), max_root_steps);
    EXPECT_TRUE(test::contains(log, "Took 16 new roots, up to root 16; later ones are taken on the next run."));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events.front().find("which root 16 does not trust as release keys"), std::string::npos);

    events.clear();
    run(built_state());
    EXPECT_EQ(events.back(), "complete Update completed") << ::testing::PrintToString(log);
    EXPECT_EQ(kept_root(), last);
}

// --- Reading the documents ---------------------------------------------------------------------

struct RootDamage {
    const char* name;
    std::function<void(nlohmann::json&)> damage;
    const char* reason;
};

TEST(RootRead, RefusesRootsOfTheWrongShape)
{
    const RootDocument good = test::make_root(RootedRelease::first_plan(), {built_in()});
    const std::string other_id = key("release-b")->id;
    const std::vector<RootDamage> cases = {
        {"unknown member", [](nlohmann::json& j) { j["extra"] = 1; }, "a member this installer does not know"},
        {"format 2", [](nlohmann::json& j) { j["format"] = 2; }, "not of format 1"},
        {"version 0", [](nlohmann::json& j) { j["version"] = 0; }, "has no version"},
        {"version as text", [](nlohmann::json& j) { j["version"] = "1"; }, "has no version"},
        {"negative expiry", [](nlohmann::json& j) { j["expires"] = -1; }, "no expiry time"},
        {"key under another id",
         [&](nlohmann::json& j) {
             const std::string id = j["keys"].begin().key();
             j["keys"][other_id] = j["keys"][id];
             j["keys"].erase(id);
         },
         "by another id"},
        {"threshold above the keys", [](nlohmann::json& j) { j["roles"]["release"]["threshold"] = 2; }, "usable release role"},
        {"threshold 0", [](nlohmann::json& j) { j["roles"]["root"]["threshold"] = 0; }, "usable root role"},
        {"role of an unknown key",
         [&](nlohmann::json& j) { j["roles"]["timestamp"]["keys"] = {other_id}; }, "usable timestamp role"},
        {"key twice in a role",
         [](nlohmann::json& j) {
             j["roles"]["release"]["keys"].push_back(j["roles"]["release"]["keys"][0]);
             j["roles"]["release"]["threshold"] = 2;
         },
         "usable release role"},
        {"role missing", [](nlohmann::json& j) { j["roles"].erase("timestamp"); }, "roles root, release and timestamp"},
        {"signature of 63 bytes", [](nlohmann::json& j) { j["signatures"][0]["signature"] = "AAAA"; }, "list of Base64"},
        {"signature with a member more", [](nlohmann::json& j) { j["signatures"][0]["by"] = "me"; }, "list of Base64"},
        {"not an object", [](nlohmann::json& j) { j = nlohmann::json::array(); }, "not a JSON object"},
    };
    for (const auto& c : cases) {
        nlohmann::json text = nlohmann::json::parse(root_text(good));
        c.damage(text);
        const RootRead read = read_root(text.dump());
        EXPECT_FALSE(read.root) << c.name;
        EXPECT_NE(read.reason.find(c.reason), std::string::npos) << c.name << ": " << read.reason;
    }
    const RootRead again = read_root(root_text(good));
    ASSERT_TRUE(again.root) << again.reason;
    EXPECT_EQ(root_text(*again.root), root_text(good));
}

TEST(RootSignature, HoldsOnlyForTheValuesThatWereSigned)
{
    const RootDocument built = built_in_root({test::trusted(test::publisher_key())});
    const RootDocument good = test::make_root(RootedRelease::first_plan(), {built_in()});
    EXPECT_FALSE(verify_root_step(built, good));
    const std::vector<std::pair<const char*, std::function<void(RootDocument&)>>> changes = {
        {"expiry", [](RootDocument& r) { r.expires += 1; }},
        {"threshold", [](RootDocument& r) { r.release.key_ids.push_back(key("release-b")->id); }},
        {"release key", [](RootDocument& r) { r.release.key_ids = {key("release-b")->id}; }},
        {"signature", [](RootDocument& r) { r.signatures[0].signature[3] ^= 1; }},
    };
    for (const auto& [name, change] : changes) {
        RootDocument changed = good;
        change(changed);
        const auto refusal = verify_root_step(built, changed);
        ASSERT_TRUE(refusal) << name;
        EXPECT_NE(refusal->text().find("root 1 has 0 of the 1 valid signatures the built-in root requires"),
                  std::string::npos)
            << refusal->text();
    }
}

TEST(TimestampRead, RefusesTimestampsOfTheWrongShape)
{
    TimestampDocument good;
    good.version = 3;
    good.expires = 100;
    good.release = 5;
    good.index = SignedDocument{std::string(64, 'a'), 300};
    ASSERT_FALSE(sign_timestamp(good, key("timestamp")->private_pem));
    const std::vector<RootDamage> cases = {
        {"unknown member", [](nlohmann::json& j) { j["root"] = 1; }, "a member this installer does not know"},
        {"index length 0", [](nlohmann::json& j) { j["index"]["length"] = 0; }, "names no index by"},
        {"index past its size", [](nlohmann::json& j) { j["index"]["length"] = max_release_index_size + 1; }, "names no index by"},
        {"digest in capitals", [](nlohmann::json& j) { j["index"]["sha256"] = std::string(64, 'A'); }, "names no index by"},
        {"index names another document", [](nlohmann::json& j) { j["index"]["name"] = "x.json"; }, "names no index"},
        {"no signatures", [](nlohmann::json& j) { j.erase("signatures"); }, "list of Base64"},
    };
    for (const auto& c : cases) {
        nlohmann::json text = nlohmann::json::parse(timestamp_text(good));
        c.damage(text);
        const TimestampRead read = read_timestamp(text.dump());
        EXPECT_FALSE(read.timestamp) << c.name;
        EXPECT_NE(read.reason.find(c.reason), std::string::npos) << c.name << ": " << read.reason;
    }
    ASSERT_TRUE(read_timestamp(timestamp_text(good)).timestamp);
    EXPECT_FALSE(read_timestamp(std::string(max_timestamp_size + 1, ' ')).timestamp);
}

}  // namespace
}  // namespace velmora
