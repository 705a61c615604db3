#include "installer/documents/document_source.h"
#include "tests/support/archives.h"
#include "tests/support/colliding_keys.h"
#include "tests/support/log_capture.h"
#include "tests/support/server_fixture.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <thread>

namespace velmora {
namespace {

using test::ServerTest;

// Accepts connections on loopback and closes each at once, counting them.
class ClosingListener {
public:
    ClosingListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0 || stopping_)
                    break;
                ++accepted_;
                ::close(client);
            }
        });
    }
    ~ClosingListener()
    {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class FetchRule : public ServerTest {};

TEST_F(FetchRule, ParsesADocumentKeepingMemberOrder)
{
    publish("manifest.json", R"({"linux": {"files": {"b": {}, "a": {}}}})");
    const FetchResult result = fetch_document(settings(), "manifest.json");
    ASSERT_TRUE(result.ok()) << result.reason;
    std::vector<std::string> keys;
    const auto files = result.document.files("linux");
    ASSERT_TRUE(files);
    for (const DocumentEntry entry : *files)
        keys.emplace_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
}

struct AnswerCase {
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    int status;
    std::string body;
    std::string content_type;
    FetchOutcome outcome;
};

class ServerAnswers : public ServerTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ServerAnswers, AreTakenWhateverTheStatus)
{
    const AnswerCase c = GetParam();
    server->route("/doc.json", [c](const httplib::Request&, httplib::Response& response) {
        response.status = c.status;
        response.set_content(c.body, c.content_type.c_str());
    });
    EXPECT_EQ(fetch_json(url("doc.json"), test::test_trust()).outcome, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ServerAnswers,
    ::testing::Values(AnswerCase{"json_with_404", 404, R"({"version": "x"})", "application/json", FetchOutcome::document},
                      AnswerCase{"html_error_page", 500, "<html>oops</html>", "text/html", FetchOutcome::decode_failure},
                      AnswerCase{"empty_body", 200, "", "application/json", FetchOutcome::decode_failure},
                      AnswerCase{"truncated_json", 200, "{\"a\": ", "application/json", FetchOutcome::decode_failure},
                      // Bounded: nesting deeper than the limit, and bodies larger than it.
                      AnswerCase{"run_nested_100000_deep", 200,
                                 "{\"linux\": {\"run\": " + std::string(100000, '[') + std::string(100000, ']') + "}}",
                                 "application/json", FetchOutcome::decode_failure},
                      AnswerCase{"nested_to_the_limit", 200,
                                 std::string(max_document_depth, '[') + std::string(max_document_depth, ']'),
                                 "application/json", FetchOutcome::document},
                      AnswerCase{"brackets_inside_strings_do_not_count", 200,
                                 "[\"" + std::string(100000, '[') + "\\\"\"]", "application/json",
                                 FetchOutcome::document}),
    [](const auto& info) { return info.param.name; });

// Made in the test, not as a row: test parameters are built, and copied, in every test process.
TEST_F(FetchRule, ABodyLargerThanTheLimitIsNoDocument)
{
    const std::string body = "[\"" + std::string(max_document_size, 'x') + "\"]";
    server->route("/doc.json", [&body](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/json");
    });
    EXPECT_EQ(fetch_json(url("doc.json"), test::test_trust()).outcome, FetchOutcome::decode_failure);
}

TEST_F(FetchRule, AContentCodedBodyIsBoundedAfterDecoding)
{
    // 100 MiB of zeros compress to about 100 KiB: the limit holds for what the coding yields.
    server->route("/doc.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(test::gzip_member("[\"" + std::string(100 << 20, '0') + "\"]"), "application/octet-stream");
    });
    test::LogCapture log;
    const FetchResult result = fetch_json(url("doc.json"), test::test_trust());
    EXPECT_EQ(result.outcome, FetchOutcome::decode_failure);
    EXPECT_EQ(failure_message(result), "Failed to decode JSON from manifest.");
}

TEST_F(FetchRule, UndoesGzipContentCoding)
{
    server->route("/doc.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(test::gzip_member(R"({"linux": {"run": "updater"}})"), "application/octet-stream");
    });
    const FetchResult result = fetch_json(url("doc.json"), test::test_trust());
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(result.document.run("linux"), Json("updater"));
}

TEST_F(FetchRule, FollowsHttpsRedirects)
{
    publish("target.json", R"({"version": "moved"})");
    server->route("/start.json", [this](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(url("target.json"));
    });
    const FetchResult result = fetch_json(url("start.json"), test::test_trust());
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(result.document.version(), Json("moved"));
}

TEST_F(FetchRule, NeverFollowsARedirectToPlainHttp)
{
    ClosingListener plain;
    server->route("/start.json", [&plain](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("http://127.0.0.1:" + std::to_string(plain.port()) + "/doc.json");
    });
    const FetchResult result = fetch_json(url("start.json"), test::test_trust());
    EXPECT_EQ(result.outcome, FetchOutcome::other_failure);
    EXPECT_EQ(plain.accepted(), 0);
    EXPECT_NE(failure_message(result).find("https"), std::string::npos) << failure_message(result);
}

TEST_F(FetchRule, GivesUpOnEndlessRedirects)
{
    server->route("/loop.json", [this](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(url("loop.json"));
    });
    const FetchResult result = fetch_json(url("loop.json"), test::test_trust());
    EXPECT_EQ(result.outcome, FetchOutcome::other_failure);
    EXPECT_LT(server->requested_paths().size(), 20u);
}

TEST_F(FetchRule, ABodyCutShortIsNeitherClass)
{
    server->route("/doc.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1000, "application/json",
                                      [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0)
                                              return false;
                                          sink.write("{\"a\": \"", 7);
                                          return true;
                                      });
    });
    EXPECT_EQ(fetch_json(url("doc.json"), test::test_trust()).outcome, FetchOutcome::other_failure);
}

TEST(FetchFailures, ConnectionProblemsAreConnectionFailures)
{
    test::TempDir root;
    test::write_file(root / "doc.json", "{}");
    auto untrusted = test::start_server(root.path(), "untrusted-server");
    auto wrong_host = test::start_server(root.path(), "wrong-host-server");
    ClosingListener closing;
    const std::vector<std::string> urls = {
        "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/doc.json",
        "https://no-such-host.invalid/doc.json",
        "https://127.0.0.1:" + std::to_string(untrusted->port()) + "/doc.json",
        "https://127.0.0.1:" + std::to_string(wrong_host->port()) + "/doc.json",
        "https://127.0.0.1:" + std::to_string(closing.port()) + "/doc.json",
    };
    for (const auto& address : urls) {
        const FetchResult result = fetch_json(address, test::test_trust());
        EXPECT_EQ(result.outcome, FetchOutcome::connection_failure) << address << ": " << result.reason;
        EXPECT_EQ(failure_message(result), "Failed to connect to the server.");
    }
    EXPECT_TRUE(untrusted->requested_paths().empty());
}

TEST(FetchFailures, TheSystemRootsAreNotTrusted)
{
    test::TempDir root;
    test::write_file(root / "doc.json", "{}");
    auto server = test::start_server(root.path());
    const std::string address = "https://127.0.0.1:" + std::to_string(server->port()) + "/doc.json";
    EXPECT_EQ(fetch_json(address, std::make_shared<const TrustStore>("")).outcome, FetchOutcome::connection_failure);
    EXPECT_EQ(fetch_json(address, nullptr).outcome, FetchOutcome::connection_failure);
}

TEST(LoadFromJson, LooksUpTheProfilesSection)
{
    const Json manifest = Json::parse(R"({
        "linux": {"files": {"a": {"sha256": "abc", "filename": null, "url": 5, "number": 6}}},
        "windows": {"files": {"a": {"sha256": "win"}}}
    })");
    EXPECT_EQ(load_from_json(Profile{"posix"}, "a", manifest, "sha256"), Json("abc"));
    EXPECT_EQ(load_from_json(Profile{"nt"}, "a", manifest, "sha256"), Json("win"));
    EXPECT_EQ(load_from_json(Profile{"posix"}, "a", manifest, "url"), Json(5));
    EXPECT_FALSE(load_from_json(Profile{"posix"}, "a", manifest, "filename"));
    EXPECT_FALSE(load_from_json(Profile{"nt"}, "a", manifest, "url"));
    EXPECT_FALSE(load_from_json(Profile{"posix"}, "b", manifest, "sha256"));
    EXPECT_FALSE(load_from_json(Profile{"other"}, "a", manifest, "sha256"));
    EXPECT_FALSE(load_from_json(Profile{"posix"}, "a", Json::parse(R"({"linux": []})"), "sha256"));
    EXPECT_FALSE(load_text_from_json(Profile{"posix"}, "a", manifest, "url"));
    // Only the three fields the installer reads are kept.
    EXPECT_FALSE(load_from_json(Profile{"posix"}, "a", manifest, "number"));
}

// What the installer reads from a document, taken from a whole order-keeping tree: the
// reference that the table must match.
struct Reading {
    using Fields = std::array<std::optional<Json>, 4>;  // url, filename, sha256, chunks (see chunks_reading)
    using Entries = std::vector<std::pair<std::string, Fields>>;
    bool object = false;
    std::optional<Json> version;
    std::array<std::optional<Json>, 2> run;          // windows, linux
    std::array<std::optional<Entries>, 2> files;     // windows, linux; none unless an object

    bool operator==(const Reading&) const = default;
    friend void PrintTo(const Reading& r, std::ostream* os)
    {
        const auto text = [](const std::optional<Json>& v) { return v ? v->dump() : std::string("absent"); };
        *os << "object " << r.object << " version " << text(r.version);
        for (std::size_t s = 0; s < 2; ++s) {
            *os << " | section " << s << " run " << text(r.run[s]) << " files";
            if (!r.files[s]) {
                *os << " none";
                continue;
            }
            for (const auto& [key, fields] : *r.files[s])
                *os << " " << Json(key).dump() << "=" << text(fields[0]) << "," << text(fields[1]) << ","
                    << text(fields[2]) << "," << text(fields[3]);
        }
    }
};

constexpr std::array<const char*, 2> sections = {"windows", "linux"};
constexpr std::array<const char*, 3> fields = {"url", "filename", "sha256"};

std::optional<Json> tree_member(const Json& object, const char* name)
{
    if (!object.is_object() || !object.contains(name))
        return std::nullopt;
    return object.at(name);
}

// The "chunks" member as the installer reads it: "no object", or an object of the three
// members it reads, as written.
Json chunks_reading(bool object, const std::optional<Json>& url, const std::optional<Json>& sha256,
                    const std::optional<Json>& size)
{
    if (!object)
        return "no object";
    Json reading = Json::object();
    if (url)
        reading["url"] = *url;
    if (sha256)
        reading["sha256"] = *sha256;
    if (size)
        reading["size"] = *size;
    return reading;
}

Reading read_tree(const Json& tree)
{
    Reading reading;
    reading.object = tree.is_object();
    reading.version = tree_member(tree, "version");
    for (std::size_t s = 0; s < 2; ++s) {
        const auto section = tree_member(tree, sections[s]);
        if (!section)
            continue;
        reading.run[s] = tree_member(*section, "run");
        const auto files = tree_member(*section, "files");
        if (!files || !files->is_object())
            continue;
        reading.files[s].emplace();
        for (const auto& item : files->items()) {
            Reading::Fields values;
            for (std::size_t f = 0; f < 3; ++f)
                values[f] = tree_member(item.value(), fields[f]);
            if (const auto chunks = tree_member(item.value(), "chunks"))
                values[3] = chunks_reading(chunks->is_object(), tree_member(*chunks, "url"),
                                           tree_member(*chunks, "sha256"), tree_member(*chunks, "size"));
            reading.files[s]->emplace_back(item.key(), values);
        }
    }
    return reading;
}

Reading read_table(const Document& document)
{
    Reading reading;
    reading.object = document.is_object();
    reading.version = document.version();
    for (std::size_t s = 0; s < 2; ++s) {
        reading.run[s] = document.run(sections[s]);
        const auto files = document.files(sections[s]);
        if (!files)
            continue;
        reading.files[s].emplace();
        for (const DocumentEntry entry : *files) {
            Reading::Fields values;
            for (std::size_t f = 0; f < 3; ++f)
                values[f] = entry.field(fields[f]);
            if (const auto chunks = entry.chunks())
                values[3] = chunks_reading(chunks->object, chunks->url, chunks->sha256, chunks->size);
            reading.files[s]->emplace_back(std::string(entry.key()), values);
            EXPECT_EQ(files->find(entry.key()).key(), entry.key());
        }
    }
    return reading;
}

struct TableCase {
    friend void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string body;
};

class TableReading : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableReading, MatchesTheWholeTree)
{
    const std::string& body = GetParam().body;
    const Json tree = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    const FetchResult parsed = parse_document(body);
    ASSERT_EQ(parsed.ok(), !tree.is_discarded()) << parsed.reason;
    if (parsed.ok()) {
        EXPECT_EQ(read_table(parsed.document), read_tree(tree));
        // A document built in memory reads the same.
        EXPECT_EQ(read_table(Document(tree)), read_tree(tree));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, TableReading,
    ::testing::Values(
        TableCase{"manifest", R"({"windows": {"files": {"a.exe": {"url": "https://h/a", "filename": "a.exe",
                  "sha256": "00"}}}, "linux": {"files": {"b": {"url": "https://h/b"}, "a": {"sha256": null}}}})"},
        TableCase{"key_twice_keeps_first_place_and_last_value",
                  R"({"linux": {"files": {"b": {"sha256": "1", "url": "u"}, "a": {}, "b": {"filename": "f"}}}})"},
        TableCase{"key_twice_last_value_not_an_object", R"({"linux": {"files": {"b": {"url": "u"}, "a": {}, "b": 5}}})"},
        TableCase{"section_twice", R"({"linux": {"files": {"a": {}}, "run": "r"}, "linux": {"files": {"c": {}}}})"},
        TableCase{"files_twice", R"({"linux": {"files": {"a": {}}, "run": "x", "files": {"c": {}, "a": {}}}})"},
        TableCase{"field_twice", R"({"linux": {"files": {"a": {"url": "1", "url": "2", "sha256": "x", "sha256": null}}}})"},
        TableCase{"version_and_run_twice",
                  R"({"version": "1", "windows": {"run": "a", "run": ["b"]}, "version": {"k": 1, "k": 2}})"},
        TableCase{"section_not_an_object", R"({"linux": [{"files": {"a": {}}}], "windows": "text"})"},
        TableCase{"section_replaced_by_null", R"({"linux": {"files": {"a": {}}, "run": "r"}, "linux": null})"},
        TableCase{"files_not_an_object", R"({"linux": {"files": [{"a": {}}], "run": "r"}, "windows": {"files": 3}})"},
        TableCase{"files_replaced_by_text", R"({"linux": {"files": {"a": {}}, "files": "none"}})"},
        TableCase{"members_at_other_depths_are_not_read",
                  R"({"x": {"linux": {"files": {"a": {}}}, "version": 1}, "files": {"a": {}}, "run": "top",
                      "linux": {"x": {"run": "deep", "files": {"b": {}}}, "files": {"a": {"x": {"url": "no"}}}}})"},
        TableCase{"fields_of_every_type",
                  R"({"linux": {"files": {"n": {"url": -5, "filename": 18446744073709551615, "sha256": 1.5e3},
                      "b": {"url": true, "filename": false, "sha256": []}, "o": {"url": {}, "filename": [1, [2, {}]],
                      "sha256": {"k": 1, "j": [null], "k": {"z": 0}}}}}})"},
        TableCase{"version_of_every_type", R"({"version": [1, "two", {"three": 3}]})"},
        TableCase{"escaped_and_unicode_keys",
                  R"({"linux": {"files": {"a\u00e9\n\"q\"": {"url": "\ud83d\ude00"}, "": {}, "\/x": {"filename": "\t"}}}})"},
        TableCase{"unknown_fields_and_sections", R"({"mac": {"files": {"a": {}}}, "linux": {"files": {"a": {"size": 1}}}})"},
        TableCase{"chunks_members",
                  R"({"linux": {"files": {"a": {"chunks": {"url": "https://h/a.chunks", "sha256": "00", "size": 88,
                      "other": {"x": 1}}}, "b": {"chunks": {"size": [1], "url": {"k": null}}}, "c": {"chunks": {}}}}})"},
        TableCase{"chunks_not_an_object",
                  R"({"linux": {"files": {"a": {"chunks": "x"}, "b": {"chunks": [{"url": "u"}]}, "c": {"chunks": null}}}})"},
        TableCase{"chunks_twice_and_entry_twice",
                  R"({"linux": {"files": {"a": {"chunks": {"url": "1"}, "chunks": {"sha256": "2"}},
                      "b": {"chunks": {"url": "u"}}, "a": {"url": "v"}, "c": {"chunks": {"url": "w"}, "chunks": 5}}}})"},
        TableCase{"chunks_at_other_depths_are_not_read",
                  R"({"linux": {"chunks": {"url": "x"}, "files": {"a": {"x": {"chunks": {"url": "no"}}}}}})"},
        TableCase{"top_level_array", R"([{"linux": {"files": {"a": {}}}}])"},
        TableCase{"top_level_text", R"("linux")"},
        TableCase{"top_level_null", "null"},
        TableCase{"whitespace_around", " \n\t{\"version\": \"v\"}\r\n "},
        TableCase{"trailing_comma", R"({"linux": {"files": {"a": {},}}})"},
        TableCase{"trailing_text", R"({"version": "v"} x)"},
        TableCase{"number_overflow", R"({"version": 1e400})"},
        TableCase{"invalid_utf8", "{\"version\": \"\xff\"}"},
        TableCase{"lone_surrogate", R"({"version": "\ud800"})"},
        TableCase{"control_character", "{\"version\": \"a\x01\"}"},
        TableCase{"two_documents", R"({} {})"}),
    [](const auto& info) { return info.param.name; });

std::string numbered_key(std::size_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "lib/f%07zu.jar", i);
    return name;
}

TEST(DocumentTable, TwoHundredThousandKeysKeepTheirOrder)
{
    constexpr std::size_t count = 200000;
    std::string body = R"({"linux": {"files": {)";
    for (std::size_t i = 0; i < count; ++i)
        body += (i ? ",\"" : "\"") + numbered_key(i) + "\": {\"sha256\": \"" + std::to_string(i) + "\"}";
    // The first key again, at the end: it keeps its place and takes the new value.
    body += ",\"" + numbered_key(0) + "\": {\"url\": \"https://h/again\"}}}}";

    Document document;
    {
        const FetchResult parsed = parse_document(body);
        ASSERT_TRUE(parsed.ok()) << parsed.reason;
        document = parsed.document;  // the table outlives the result it came in
    }
    const auto files = document.files("linux");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), count);
    EXPECT_EQ(files->at(0).key(), numbered_key(0));
    EXPECT_EQ(files->at(count - 1).key(), numbered_key(count - 1));
    EXPECT_EQ(load_from_entry(files->at(0), "url"), Json("https://h/again"));
    EXPECT_FALSE(load_from_entry(files->at(0), "sha256"));
    EXPECT_EQ(load_text_from_entry(files->at(count - 1), "sha256"), std::to_string(count - 1));
    std::size_t i = 0;
    std::size_t out_of_order = 0;
    for (const DocumentEntry entry : *files)
        out_of_order += entry.key() != numbered_key(i++);
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(load_text_from_json(Profile{"posix"}, numbered_key(123456), document, "sha256"), "123456");
    EXPECT_FALSE(manifest_entry(Profile{"posix"}, document, numbered_key(count)));
    EXPECT_FALSE(manifest_entry(Profile{"nt"}, document, numbered_key(0)));
    // The table holds the keys and values and little else.
    EXPECT_LT(document.footprint(), 3 * body.size());
}

// A manifest whose "linux" files are `keys` in that order, each with an empty entry.
std::string manifest_of_keys(const std::vector<std::string>& keys)
{
    std::string body = R"({"linux": {"files": {)";
    for (std::size_t i = 0; i < keys.size(); ++i)
        body += (i ? "," : "") + Json(keys[i]).dump() + ":{}";
    return body + "}}}";
}

TEST(DocumentTable, KeysMadeToCollideUnderAFixedHashStayApart)
{
    // A server that knows the table's hash can send keys that all land in one slot, and every
    // key then walks past all before it: 40,000 of them cost 800 million steps.
    constexpr std::size_t count = 40000;
    const std::vector<std::string> keys = test::keys_with_one_fixed_hash(count);
#if defined(__GLIBCXX__)
    if constexpr (sizeof(std::size_t) == 8) {
        const std::size_t shared = std::hash<std::string_view>{}(keys[0]);
        std::size_t sharing = 0;
        for (const std::string& key : keys)
            sharing += std::hash<std::string_view>{}(key) == shared;
        ASSERT_EQ(sharing, count) << "the keys are not what a server could aim at std::hash";
    }
#endif
    const FetchResult parsed = parse_document(manifest_of_keys(keys));
    ASSERT_TRUE(parsed.ok()) << parsed.reason;
    const auto files = parsed.document.files("linux");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), count);
    std::size_t misplaced = 0;
    std::size_t lost = 0;
    for (std::size_t i = 0; i < count; ++i) {
        misplaced += files->at(i).key() != keys[i];
        lost += files->find(keys[i]).key() != keys[i];
    }
    EXPECT_EQ(misplaced, 0u);
    EXPECT_EQ(lost, 0u);
    // With a keyed hash these keys spread like any others: in an index at most half full a key
    // stands half a slot past its own on average, whatever the keys.
    EXPECT_LE(files->probe_steps(), count);
}

// Keys under a known hash key that all hash to one slot of an index up to 1,024 slots, the
// size that holds up to 512 keys.
std::vector<std::string> keys_sharing_a_slot(const SipKey& hash_key, std::size_t count)
{
    std::vector<std::string> keys;
    std::optional<std::uint64_t> slot;
    for (std::size_t n = 0; keys.size() < count; ++n) {
        std::string key = "k" + std::to_string(n);
        const std::uint64_t home = siphash13(hash_key, key) & 1023;
        if (!slot)
            slot = home;
        if (home == *slot)
            keys.push_back(std::move(key));
    }
    return keys;
}

struct CrowdCase {
    friend void PrintTo(const CrowdCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::size_t keys;
    bool document;
};

class CrowdedIndex : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(CrowdedIndex, IsReadUpToTheProbeLimitAndRefusedPastIt)
{
    const SipKey hash_key{0x0706050403020100, 0x0f0e0d0c0b0a0908};
    std::vector<std::string> keys = keys_sharing_a_slot(hash_key, GetParam().keys + 1);
    const std::string absent = keys.back();  // shares the slot, but is not in the document
    keys.pop_back();
    const DocumentRead read = read_document(manifest_of_keys(keys), hash_key);
    ASSERT_EQ(read.document.has_value(), GetParam().document) << read.reason;
    if (!read.document) {
        EXPECT_EQ(read.reason, "the keys of a \"files\" object collide in the table's hash index: one would "
                               "stand more than 256 slots past where its hash points");
        return;
    }
    const auto files = read.document->files("linux");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), keys.size());
    // The n-th key stands n - 1 slots past the slot they share.
    EXPECT_EQ(files->probe_steps(), keys.size() * (keys.size() - 1) / 2);
    EXPECT_EQ(files->find(keys.back()).key(), keys.back());
    EXPECT_FALSE(files->find(absent));
}

INSTANTIATE_TEST_SUITE_P(
    DocumentTable, CrowdedIndex,
    ::testing::Values(CrowdCase{"last_key_256_slots_past", 257, true},
                      CrowdCase{"last_key_257_slots_past", 258, false}),
    [](const auto& info) { return info.param.name; });

// Bodies made of `unit` repeated inside an array, up to about `bytes`.
std::string repeated(const std::string& unit, std::size_t bytes, const std::string& before = "[",
                     const std::string& after = "]")
{
    std::string body;
    body.reserve(bytes + unit.size() + before.size() + after.size());
    body += before;
    body += unit;
    while (body.size() + unit.size() + 1 + after.size() <= bytes) {
        body += ',';
        body += unit;
    }
    body += after;
    return body;
}

// An array of `count` zeros.
std::string zeros(std::size_t count)
{
    std::string array = "[0";
    for (std::size_t i = 1; i < count; ++i)
        array += ",0";
    return array + "]";
}

// A manifest with `count` distinct keys and empty entries.
std::string many_entries(std::size_t count)
{
    std::string body = R"({"linux": {"files": {)";
    for (std::size_t i = 0; i < count; ++i)
        body += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
    body += "}}}";
    return body;
}

struct JunkCase {
    friend void PrintTo(const JunkCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::function<std::string()> body;
    bool document;  // parsed (and then kept small), or refused by a limit
};

class JunkBodies : public ::testing::TestWithParam<JunkCase> {};

TEST_P(JunkBodies, AreReadWithoutATreeOrRefused)
{
    std::string body = GetParam().body();
    const std::size_t size = body.size();
    ASSERT_LE(size, max_document_size);
    const FetchResult parsed = parse_document(body);
    body = std::string();
    EXPECT_EQ(parsed.ok(), GetParam().document) << parsed.reason;
    EXPECT_EQ(failure_message(parsed), parsed.ok() ? "" : "Failed to decode JSON from manifest.");
    // Whatever the body held, the table keeps only the few members the installer reads.
    EXPECT_LT(parsed.document.footprint(), 1024u * 1024) << size << " bytes";
}

constexpr std::size_t mib = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Limits, JunkBodies,
    ::testing::Values(
        JunkCase{"empty_arrays_64_mib", [] { return repeated("[]", max_document_size); }, true},
        JunkCase{"empty_objects_64_mib", [] { return repeated("{}", max_document_size); }, true},
        JunkCase{"nested_to_the_limit_64_mib",
                 [] {
                     const std::size_t deep = max_document_depth - 1;
                     return repeated(std::string(deep, '[') + std::string(deep, ']'), max_document_size);
                 },
                 true},
        JunkCase{"empty_arrays_in_an_entry",
                 [] { return repeated("[]", 16 * mib, R"({"linux": {"files": {"a": {"notes": [)", "]}}}}"); }, true},
        JunkCase{"one_level_too_deep",
                 [] { return std::string(max_document_depth + 1, '[') + std::string(max_document_depth + 1, ']'); },
                 false},
        JunkCase{"empty_arrays_in_a_field",
                 [] { return repeated("[]", 16 * mib, R"({"version": [)", "]}"); }, false},
        JunkCase{"nested_values_in_a_field_at_the_limit",
                 [] { return R"({"linux": {"run": )" + zeros(max_nested_field_values) + "}}"; }, true},
        JunkCase{"nested_values_in_a_field_past_the_limit",
                 [] { return R"({"linux": {"run": )" + zeros(max_nested_field_values + 1) + "}}"; }, false},
        JunkCase{"replaced_values_count_too",
                 [] {
                     return repeated(R"("k": {"sha256": [0]})", 30 * max_nested_field_values,
                                     R"({"linux": {"files": {)", "}}}");
                 },
                 false},
        JunkCase{"entries_past_the_limit", [] { return many_entries(max_document_entries + 1); }, false}),
    [](const auto& info) { return info.param.name; });

TEST(DocumentLimits, AFilesObjectMayHoldTheMostEntries)
{
    const FetchResult parsed = parse_document(many_entries(max_document_entries));
    ASSERT_TRUE(parsed.ok()) << parsed.reason;
    const auto files = parsed.document.files("linux");
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), max_document_entries);
    EXPECT_EQ(files->at(max_document_entries - 1).key(), std::to_string(max_document_entries - 1));
}

TEST(DocumentLimits, NestedValuesCountAcrossFields)
{
    std::string body = R"({"linux": {"files": {)";
    for (std::size_t i = 0; i <= max_nested_field_values; ++i)
        body += (i ? ",\"" : "\"") + std::to_string(i) + "\": {\"sha256\": [0]}";
    body += "}}}";
    const FetchResult parsed = parse_document(body);
    EXPECT_EQ(parsed.outcome, FetchOutcome::decode_failure);
    EXPECT_NE(parsed.reason.find(std::to_string(max_nested_field_values)), std::string::npos) << parsed.reason;
}

struct UpdaterCase {
    friend void PrintTo(const UpdaterCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string profile;
    std::string document;
    std::optional<std::string> expected;
    std::optional<std::string> log_line;
};

class GetUpdater : public ServerTest, public ::testing::WithParamInterface<UpdaterCase> {};

TEST_P(GetUpdater, TakesTheSectionsRunOrKeepsTheDefault)
{
    const UpdaterCase& c = GetParam();
    publish("updater.json", c.document);
    const Profile profile{c.profile};
    test::LogCapture log;
    const auto result = get_updater(profile, settings(), default_updater(profile));
    const auto lines = log.lines();
    EXPECT_EQ(result, c.expected);
    if (c.log_line)
        EXPECT_EQ(lines, std::vector<std::string>{*c.log_line});
    else
        EXPECT_TRUE(lines.empty());
}

const std::string both = R"({"windows": {"run": "bin\\up.exe"}, "linux": {"run": "bin/up"}})";

INSTANTIATE_TEST_SUITE_P(
    Documents, GetUpdater,
    ::testing::Values(
        UpdaterCase{"linux", "posix", both, "bin/up", std::nullopt},
        UpdaterCase{"windows", "nt", both, "bin\\up.exe", std::nullopt},
        UpdaterCase{"other_profile_reads_linux", "java", both, "bin/up", std::nullopt},
        UpdaterCase{"only_linux_on_windows", "nt", R"({"linux": {"run": "up"}})", "updater.exe", std::nullopt},
        UpdaterCase{"html", "posix", "<html></html>", "updater", "Failed to decode JSON from manifest."},
        UpdaterCase{"not_text", "posix", R"({"linux": {"run": 7}})", "updater",
                    "Ignoring the updater name from updater.json: \"run\" is not text."},
        UpdaterCase{"absolute", "posix", R"({"linux": {"run": "/bin/sh"}})", "updater",
                    "Ignoring the updater name from updater.json: /bin/sh does not stay inside the install folder."},
        UpdaterCase{"escaping", "posix", R"({"linux": {"run": "../../bin/sh"}})", "updater",
                    "Ignoring the updater name from updater.json: ../../bin/sh does not stay inside the install "
                    "folder."},
        UpdaterCase{"array", "posix", "[1, 2]", "updater", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(GetUpdaterFailures, AnUnreachableServerKeepsTheDefault)
{
    test::LogCapture log;
    const ServerSettings unreachable{"127.0.0.1", static_cast<std::uint16_t>(test::closed_port()), test::test_trust()};
    EXPECT_EQ(get_updater(Profile{"posix"}, unreachable, "updater"), "updater");
    // A refused connection is tried again first; only the last attempt's failure is reported.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "Failed to connect to the server.");
}

}  // namespace
}  // namespace velmora
