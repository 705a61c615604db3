#include "installer/server/documents.h"
#include "tests/support/archives.h"
#include "tests/support/log_capture.h"
#include "tests/support/server_fixture.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
    for (const auto& item : result.document["linux"]["files"].items())
        keys.push_back(item.key());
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
                                 FetchOutcome::document},
                      AnswerCase{"larger_than_the_limit", 200,
                                 "[\"" + std::string(max_document_size, 'x') + "\"]", "application/json",
                                 FetchOutcome::decode_failure}),
    [](const auto& info) { return info.param.name; });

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
        response.set_content(test::gzip_member(R"({"run": "updater"})"), "application/octet-stream");
    });
    const FetchResult result = fetch_json(url("doc.json"), test::test_trust());
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(result.document["run"], "updater");
}

TEST_F(FetchRule, FollowsHttpsRedirects)
{
    publish("target.json", R"({"moved": true})");
    server->route("/start.json", [this](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(url("target.json"));
    });
    const FetchResult result = fetch_json(url("start.json"), test::test_trust());
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(result.document["moved"], true);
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
        "linux": {"files": {"a": {"sha256": "abc", "nothing": null, "number": 5}}},
        "windows": {"files": {"a": {"sha256": "win"}}}
    })");
    EXPECT_EQ(load_from_json(Profile{"posix"}, "a", manifest, "sha256"), Json("abc"));
    EXPECT_EQ(load_from_json(Profile{"nt"}, "a", manifest, "sha256"), Json("win"));
    EXPECT_EQ(load_from_json(Profile{"posix"}, "a", manifest, "number"), Json(5));
    EXPECT_FALSE(load_from_json(Profile{"posix"}, "a", manifest, "nothing"));
    EXPECT_FALSE(load_from_json(Profile{"posix"}, "a", manifest, "url"));
    EXPECT_FALSE(load_from_json(Profile{"posix"}, "b", manifest, "sha256"));
    EXPECT_FALSE(load_from_json(Profile{"other"}, "a", manifest, "sha256"));
    EXPECT_FALSE(load_from_json(Profile{"posix"}, "a", Json::parse(R"({"linux": []})"), "sha256"));
    EXPECT_FALSE(load_text_from_json(Profile{"posix"}, "a", manifest, "number"));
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
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to connect to the server."});
}

}  // namespace
}  // namespace velmora
