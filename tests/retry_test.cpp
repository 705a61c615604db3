// An ordinary bad network must not cost the player a file: which failures are tried again,
// how long the installer waits between attempts, and what a download finally stores.
#include "installer/documents/document_source.h"
#include "installer/engine/download.h"
#include "installer/files/atomic_file.h"
#include "installer/server/retry_policy.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

namespace velmora {
namespace {

using Strings = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

// ---------------------------------------------------------------------------------------
// The decision alone.

TransferResult answered(long status, std::optional<seconds> retry_after = std::nullopt)
{
    TransferResult result;
    result.status = TransferStatus::ok;
    result.http_status = status;
    result.retry_after = retry_after;
    return result;
}

TransferResult failed(TransferStatus status, bool transient)
{
    TransferResult result;
    result.status = status;
    result.transient = transient;
    result.reason = "what the client said";
    return result;
}

struct ReasonCase {
    friend void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    TransferResult result;
    std::optional<std::string> reason;
};

class RetryReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(RetryReason, TriesAgainOnlyWhatMayEndBetter)
{
    EXPECT_EQ(retry_reason(GetParam().result), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RetryReason,
    ::testing::Values(
        ReasonCase{"ok_200", answered(200), std::nullopt},
        ReasonCase{"not_found_404", answered(404), std::nullopt},
        ReasonCase{"forbidden_403", answered(403), std::nullopt},
        ReasonCase{"not_implemented_501", answered(501), std::nullopt},
        ReasonCase{"timeout_408", answered(408), "the server answered with status 408"},
        ReasonCase{"too_many_429", answered(429), "the server answered with status 429"},
        ReasonCase{"internal_500", answered(500), "the server answered with status 500"},
        ReasonCase{"bad_gateway_502", answered(502), "the server answered with status 502"},
        ReasonCase{"unavailable_503", answered(503), "the server answered with status 503"},
        ReasonCase{"gateway_timeout_504", answered(504), "the server answered with status 504"},
        ReasonCase{"network_failure", failed(TransferStatus::connection_failure, true), "what the client said"},
        ReasonCase{"body_cut_short", failed(TransferStatus::broken_body, true), "what the client said"},
        ReasonCase{"certificate", failed(TransferStatus::connection_failure, false), std::nullopt},
        ReasonCase{"refused_address", failed(TransferStatus::refused_address, false), std::nullopt},
        ReasonCase{"receiver_gave_up", failed(TransferStatus::sink_failed, false), std::nullopt},
        ReasonCase{"redirect_loop", failed(TransferStatus::other_failure, false), std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct DelayCase {
    friend void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    TransferResult result;
    int retry;
    double random_unit;
    milliseconds delay;
};

class RetryDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(RetryDelay, DoublesWithJitterAndHonoursRetryAfterUpToItsLimit)
{
    const DelayCase& c = GetParam();
    EXPECT_EQ(retry_delay(RetryPolicy{}, c.result, c.retry, c.random_unit), c.delay);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, RetryDelay,
    ::testing::Values(DelayCase{"first_middle", answered(503), 1, 0.5, milliseconds(1000)},
                      DelayCase{"second_middle", answered(503), 2, 0.5, milliseconds(2000)},
                      DelayCase{"third_middle", answered(503), 3, 0.5, milliseconds(4000)},
                      DelayCase{"fourth_middle", answered(503), 4, 0.5, milliseconds(8000)},
                      DelayCase{"first_lowest", answered(503), 1, 0.0, milliseconds(800)},
                      DelayCase{"fourth_highest", answered(503), 4, 0.999999, milliseconds(9599)},
                      DelayCase{"retry_after", answered(503, seconds(7)), 1, 0.9, milliseconds(7000)},
                      DelayCase{"retry_after_beyond_limit", answered(429, seconds(120)), 3, 0.1, milliseconds(30000)}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Through the real download path, against a loopback server that misbehaves on purpose.

/// What the server does with one request.
enum class Answer {
    whole,             ///< the file, whole, status 200
    cut_body,          ///< announces the whole length, sends half, closes
    stall,             ///< sends half, then keeps the connection open and sends nothing
    unavailable,       ///< 503 with Retry-After: 7
    unavailable_long,  ///< 503 with Retry-After: 120
    unavailable_30,    ///< 503 with Retry-After: 30
    unavailable_date,  ///< 503 with Retry-After as a date 10 s ahead
    too_many,          ///< 429 without Retry-After
    internal_error,    ///< 500
    not_found,         ///< 404 with an HTML page
};

const std::string body_of_file = [] {
    std::string text(1 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    return text;
}();

std::string http_date(std::time_t when)
{
    char text[64];
    std::tm parts{};
    ::gmtime_r(&when, &parts);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

/// Serves `script`, one answer per request in turn (the last one repeats), and counts them.
class Script {
public:
    explicit Script(std::vector<Answer> answers) : answers_(std::move(answers)) {}

    void install(dev::DevServer& server, const std::string& path)
    {
        auto released = released_;
        auto count = count_;
        server.route(path, [answers = answers_, released, count](const httplib::Request&, httplib::Response& response) {
            const int index = count->fetch_add(1);
            const Answer answer = answers[std::min<std::size_t>(static_cast<std::size_t>(index), answers.size() - 1)];
            answer_with(answer, response, released);
        });
    }

    int requests() const { return count_->load(); }

    /// Lets a held (stalled) answer end; the server cannot stop while one is held.
    void release() { released_->store(true); }

private:
    static void answer_with(Answer answer, httplib::Response& response, const std::shared_ptr<std::atomic<bool>>& released)
    {
        const auto status_page = [&](int status) {
            response.status = status;
            response.set_content("<html>" + std::to_string(status) + "</html>", "text/html");
        };
        switch (answer) {
        case Answer::whole: response.set_content(body_of_file, "application/octet-stream"); return;
        case Answer::cut_body:
        case Answer::stall: {
            const bool stall = answer == Answer::stall;
            response.set_content_provider(
                body_of_file.size(), "application/octet-stream",
                [stall, released](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0)
                        return sink.write(body_of_file.data(), body_of_file.size() / 2);
                    if (stall) {
                        // Held until the test ends, and never longer than it could last.
                        const auto deadline = std::chrono::steady_clock::now() + seconds(60);
                        while (!released->load() && std::chrono::steady_clock::now() < deadline)
                            std::this_thread::sleep_for(milliseconds(10));
                    }
                    return false;
                });
            return;
        }
        case Answer::unavailable:
            status_page(503);
            response.set_header("Retry-After", "7");
            return;
        case Answer::unavailable_long:
            status_page(503);
            response.set_header("Retry-After", "120");
            return;
        case Answer::unavailable_30:
            status_page(503);
            response.set_header("Retry-After", "30");
            return;
        case Answer::unavailable_date:
            status_page(503);
            response.set_header("Retry-After", http_date(std::time(nullptr) + 10));
            return;
        case Answer::too_many: status_page(429); return;
        case Answer::internal_error: status_page(500); return;
        case Answer::not_found: status_page(404); return;
        }
    }

    std::vector<Answer> answers_;
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

/// A planned wait and how far it may lie from it (the jitter).
struct Wait {
    long planned_ms;
    long slack_ms = 0;
};

struct FaultCase {
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::vector<Answer> script;
    int requests;                 ///< how many requests the server sees
    Strings retry_reasons;        ///< the reason of each retry line; "*" for the client's own words
    std::vector<Wait> waits;
    bool stored;                  ///< the file ends up in place, whole and verified
    std::string last_line;        ///< the last log line; empty: "Downloaded to {path}"
    int stall_limit_ms = 30000;
};

const std::string checksum_line = "Checksum mismatch for ";
const std::string status_503 = "the server answered with status 503";

class Faults : public test::InstallTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    Faults() { std::filesystem::create_directories(install); }

    ~Faults() override { script_.release(); }

    Script script_{GetParam().script};
};

TEST_P(Faults, AreTriedAgainUntilTheFileIsWholeOrAttemptsRunOut)
{
    const FaultCase& c = GetParam();
    script_.install(*server, "/files/a.jar");
    test::write_file(install / "a.jar", "previous");
    const Json e{{"url", url("files/a.jar")}, {"filename", "a.jar"}, {"sha256", test::sha256_of(body_of_file)}};
    const Json manifest{{"linux", {{"files", {{"a.jar", e}}}}}};

    std::vector<milliseconds> waits;
    RetryPolicy policy;
    policy.wait = [&](milliseconds wait) { waits.push_back(wait); };
    HttpClient client(test::test_trust(), ClientLimits{seconds(20), milliseconds(c.stall_limit_ms)});
    test::LogCapture capture;
    const bool stored = download_from_manifest(state(), InstallFolder(install), client, "a.jar", manifest,
                                               [this](const ProgressEvent& e) { events.push_back(test::describe(e)); },
                                               {}, policy);
    log = capture.lines();
    script_.release();

    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(script_.requests(), c.requests);
    // A stored body logs where it went; one that fails its digest also logs why it was removed.
    const std::size_t final_lines = c.stored || c.last_line != checksum_line ? 1 : 2;
    ASSERT_EQ(log.size(), c.retry_reasons.size() + final_lines) << ::testing::PrintToString(log);
    for (std::size_t i = 0; i < c.retry_reasons.size(); ++i) {
        const std::string prefix =
            "Retrying " + url("files/a.jar") + " (attempt " + std::to_string(i + 2) + " of 5): ";
        EXPECT_EQ(log[i].rfind(prefix, 0), 0u) << log[i];
        EXPECT_EQ(log[i].back(), '.') << log[i];
        if (c.retry_reasons[i] != "*") {
            EXPECT_EQ(log[i], prefix + c.retry_reasons[i] + ".");
        }
    }
    ASSERT_EQ(waits.size(), c.waits.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
        EXPECT_GE(waits[i].count(), c.waits[i].planned_ms - c.waits[i].slack_ms) << "wait " << i;
        EXPECT_LE(waits[i].count(), c.waits[i].planned_ms + c.waits[i].slack_ms) << "wait " << i;
    }
    if (c.stored) {
        EXPECT_EQ(log.back(), "Downloaded to " + (install / "a.jar").string());
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(test::read_file(install / "a.jar"), body_of_file);
    } else {
        EXPECT_EQ(log.back().rfind(c.last_line, 0), 0u) << log.back();
        EXPECT_EQ(events, Strings{"error Failed to download a.jar"});
    }
    // No attempt leaves its temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(install / AtomicFile::temporary_name("a.jar")));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Faults,
    ::testing::Values(
        FaultCase{"cut_body_then_whole", {Answer::cut_body, Answer::whole}, 2, {"*"}, {{1000, 200}}, true},
        FaultCase{"stall_then_whole", {Answer::stall, Answer::whole}, 2, {"*"}, {{1000, 200}}, true, "", 200},
        FaultCase{"unavailable_with_retry_after", {Answer::unavailable, Answer::whole}, 2, {status_503}, {{7000}}, true},
        FaultCase{"retry_after_beyond_its_limit", {Answer::unavailable_long, Answer::whole}, 2, {status_503},
                  {{30000}}, true},
        FaultCase{"retry_after_as_a_date", {Answer::unavailable_date, Answer::whole}, 2, {status_503}, {{9500, 1500}},
                  true},
        FaultCase{"too_many_requests", {Answer::too_many, Answer::whole}, 2, {"the server answered with status 429"},
                  {{1000, 200}}, true},
        FaultCase{"internal_error_twice_then_whole", {Answer::internal_error, Answer::internal_error, Answer::whole}, 3,
                  {"the server answered with status 500", "the server answered with status 500"},
                  {{1000, 200}, {2000, 400}}, true},
        FaultCase{"cut_every_time", {Answer::cut_body}, 5, {"*", "*", "*", "*"},
                  {{1000, 200}, {2000, 400}, {4000, 800}, {8000, 1600}}, false, "Failed to download "},
        // When attempts run out the last answer is taken as it always was: its page is the body.
        FaultCase{"unavailable_every_time", {Answer::internal_error, Answer::too_many, Answer::internal_error,
                  Answer::internal_error, Answer::internal_error}, 5,
                  {"the server answered with status 500", "the server answered with status 429",
                   "the server answered with status 500", "the server answered with status 500"},
                  {{1000, 200}, {2000, 400}, {4000, 800}, {8000, 1600}}, false, checksum_line},
        // Two waits of 30 s spend the minute: no third retry.
        FaultCase{"waits_beyond_a_minute", {Answer::unavailable_30}, 3, {status_503, status_503}, {{30000}, {30000}},
                  false, checksum_line},
        FaultCase{"not_found_once", {Answer::not_found, Answer::whole}, 1, {}, {}, false, checksum_line}),
    [](const auto& info) { return info.param.name; });

class Refusals : public test::InstallTest {
protected:
    Refusals() { std::filesystem::create_directories(install); }

    bool download(const Json& entry, std::vector<milliseconds>& waits)
    {
        RetryPolicy policy;
        policy.wait = [&](milliseconds wait) { waits.push_back(wait); };
        HttpClient client(test::test_trust());
        test::LogCapture capture;
        const bool stored = download_from_manifest(
            state(), InstallFolder(install), client, "a.jar", Json{{"linux", {{"files", {{"a.jar", entry}}}}}},
            [this](const ProgressEvent& e) { events.push_back(test::describe(e)); }, {}, policy);
        log = capture.lines();
        return stored;
    }
};

TEST_F(Refusals, ADigestMismatchIsNotTriedAgain)
{
    publish("files/a.jar", "served");
    std::vector<milliseconds> waits;
    EXPECT_FALSE(download(Json{{"url", url("files/a.jar")}, {"filename", "a.jar"}, {"sha256", test::sha256_of("x")}},
                          waits));
    EXPECT_EQ(server->requested_paths(), Strings{"/files/a.jar"});
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(events, Strings{"error Failed to download a.jar"});
}

TEST_F(Refusals, ACertificateFailureIsNotTriedAgain)
{
    auto untrusted = test::start_server(release.path(), "untrusted-server");
    publish("files/a.jar", "served");
    std::vector<milliseconds> waits;
    const std::string address = "https://127.0.0.1:" + std::to_string(untrusted->port()) + "/files/a.jar";
    EXPECT_FALSE(download(Json{{"url", address}, {"filename", "a.jar"}}, waits));
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(log, Strings{"Failed to connect to the server."});
    EXPECT_EQ(events, Strings{"error Failed to download a.jar"});
}

TEST_F(Refusals, ARefusedConnectionIsTriedFiveTimesThenReportedAsBefore)
{
    std::vector<milliseconds> waits;
    const std::string address = "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/a.jar";
    EXPECT_FALSE(download(Json{{"url", address}, {"filename", "a.jar"}}, waits));
    EXPECT_EQ(waits.size(), 4u);
    ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
    for (int k = 2; k <= 5; ++k)
        EXPECT_EQ(log[k - 2].rfind("Retrying " + address + " (attempt " + std::to_string(k) + " of 5): ", 0), 0u);
    EXPECT_EQ(log.back(), "Failed to connect to the server.");
    EXPECT_EQ(events, Strings{"error Failed to download a.jar"});
}

// ---------------------------------------------------------------------------------------
// Documents, the run and start-up.

class DocumentRetries : public test::InstallTest {};

TEST_F(DocumentRetries, AnUnavailableServerIsAskedAgain)
{
    server->route("/doc.json", [count = std::make_shared<int>(0)](const httplib::Request&, httplib::Response& response) {
        if ((*count)++ < 2) {
            response.status = 503;
            response.set_content("<html>busy</html>", "text/html");
            return;
        }
        response.set_content(R"({"version": "v"})", "application/json");
    });
    std::vector<milliseconds> waits;
    RetryPolicy policy;
    policy.wait = [&](milliseconds wait) { waits.push_back(wait); };
    test::LogCapture capture;
    const FetchResult result = fetch_json(url("doc.json"), test::test_trust(), policy);
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(result.document.version(), Json("v"));
    EXPECT_EQ(waits.size(), 2u);
    EXPECT_EQ(capture.lines(),
              (Strings{"Retrying " + url("doc.json") + " (attempt 2 of 5): the server answered with status 503.",
                       "Retrying " + url("doc.json") + " (attempt 3 of 5): the server answered with status 503."}));
}

TEST_F(DocumentRetries, StartUpAsksForTheUpdaterAtMostTwiceWithinSeconds)
{
    server->route("/updater.json", [](const httplib::Request&, httplib::Response& response) {
        response.status = 503;
        response.set_header("Retry-After", "120");
        response.set_content("<html>busy</html>", "text/html");
    });
    std::vector<milliseconds> waits;
    RetryPolicy policy = startup_retry_policy();
    policy.wait = [&](milliseconds wait) { waits.push_back(wait); };
    test::LogCapture capture;
    EXPECT_EQ(get_updater(Profile{"posix"}, settings(), "updater", policy), "updater");
    EXPECT_EQ(server->requested_paths(), (Strings{"/updater.json", "/updater.json"}));
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_LE(waits[0], milliseconds(5000));
    EXPECT_EQ(capture.lines(),
              (Strings{"Retrying " + settings().address_of("updater.json")
                           + " (attempt 2 of 2): the server answered with status 503.",
                       "Failed to decode JSON from manifest."}));
}

TEST_F(DocumentRetries, TheRunPassesItsPolicyToDocumentsAndDownloads)
{
    publish_runtime("runtime");
    install_matching_runtime();
    publish_manifest({{"a", entry("a", "content of a")}});
    server->route("/manifest.json", [this, count = std::make_shared<int>(0)](const httplib::Request&,
                                                                              httplib::Response& response) {
        if ((*count)++ == 0) {
            response.status = 502;
            return;
        }
        response.set_content(test::read_file(release / "manifest.json"), "application/json");
    });
    server->route("/files/a", [count = std::make_shared<int>(0)](const httplib::Request&, httplib::Response& response) {
        if ((*count)++ == 0) {
            response.status = 504;
            return;
        }
        response.set_content("content of a", "application/octet-stream");
    });
    std::vector<milliseconds> waits;
    RunOptions options;
    options.retry.emplace();
    options.retry->wait = [&](milliseconds wait) { waits.push_back(wait); };
    test::LogCapture capture;
    velmora::install(state(), [this](const ProgressEvent& e) { events.push_back(test::describe(e)); }, FinishingSteps{},
            options);
    log = capture.lines();
    EXPECT_EQ(waits.size(), 2u);
    EXPECT_TRUE(test::contains(log, "Retrying " + url("manifest.json")
                                        + " (attempt 2 of 5): the server answered with status 502."));
    EXPECT_TRUE(test::contains(log, "Retrying " + url("files/a") + " (attempt 2 of 5): the server answered with status 504."));
    EXPECT_EQ(test::read_file(install / "a"), "content of a");
    EXPECT_EQ(events.back(), "complete Update completed");
}

}  // namespace
}  // namespace velmora
