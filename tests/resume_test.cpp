// A download broken off part-way goes on from the bytes already received when the server can
// say it is still the same file, and starts again from byte 0 whenever that is not certain.
#include "installer/engine/download.h"
#include "installer/files/atomic_file.h"
#include "installer/files/private_folder.h"
#include "installer/engine/partial_download.h"
#include "installer/server/retry_policy.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora {
namespace {

using Strings = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 3 MiB that differ at every offset that matters, so a splice at the wrong byte shows; large
// enough that a run keeps its part for the next.
std::string numbered_body(char salt)
{
    std::string body;
    for (int i = 0; body.size() < 3 * 1024 * 1024; ++i)
        body += std::to_string(i) + salt;
    return body;
}

const std::string first_version = numbered_body('a');
const std::string second_version = numbered_body('b');
// 60 % of the file.
const std::size_t cut_at = first_version.size() * 6 / 10;

// How the server answers one request.
enum class Answer {
    cut,             // the rest from where asked (or all), broken off at byte `cut_at` of the file
    rest,            // the rest from where asked, honouring Range and If-Range
    whole_anyway,    // 200 and the whole file, whatever was asked
    other_range,     // 206, but from 10 bytes past where asked
    not_satisfiable, // 416
    later,           // 503
    new_version,     // the file changes: the second version, with a new ETag, honouring If-Range
    new_version_cut_at_once,  // as new_version, but the connection breaks before the body's first byte
    empty_rest,      // 206 naming the rest of the file, and no byte of it
};

struct SeenRequest {
    std::string range;
    std::string if_range;
};

// The file served at one path, answering requests by a script; ranges are handled here and
// the body is sent chunked, so that nothing below this code applies a range of its own.
class RangeServer {
public:
    RangeServer(std::vector<Answer> answers, bool with_etag) : state_(std::make_shared<State>())
    {
        state_->answers = std::move(answers);
        state_->with_etag = with_etag;
    }

    void install(dev::DevServer& server, const std::string& path)
    {
        server.route(path, [state = state_](const httplib::Request& request, httplib::Response& response) {
            answer(*state, request, response);
        });
    }

    std::vector<SeenRequest> seen() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->seen;
    }
    std::size_t bytes_sent() const { return state_->sent.load(); }

    /// Answers the next requests by a new script, counting bytes afresh.
    void rescript(std::vector<Answer> answers)
    {
        std::lock_guard lock(state_->mutex);
        state_->answers = std::move(answers);
        state_->seen.clear();
        state_->sent = 0;
    }

private:
    struct State {
        std::vector<Answer> answers;
        bool with_etag = true;
        bool changed = false;
        std::mutex mutex;
        std::vector<SeenRequest> seen;
        std::atomic<std::size_t> sent{0};
    };

    static void answer(State& state, const httplib::Request& request, httplib::Response& response)
    {
        Answer step;
        {
            std::lock_guard lock(state.mutex);
            const std::size_t index = std::min(state.seen.size(), state.answers.size() - 1);
            // (The script may change between runs; each run's requests count from its start.)
            step = state.answers[index];
            state.seen.push_back({request.get_header_value("Range"), request.get_header_value("If-Range")});
            if (step == Answer::new_version || step == Answer::new_version_cut_at_once)
                state.changed = true;
        }
        const std::string& body = state.changed ? second_version : first_version;
        const std::string etag = state.changed ? "\"v2\"" : "\"v1\"";
        if (state.with_etag)
            response.set_header("ETag", etag);

        std::size_t from = 0;
        const std::string range = request.get_header_value("Range");
        const std::string if_range = request.get_header_value("If-Range");
        const bool honoured = !range.empty() && (if_range.empty() || if_range == etag);
        if (honoured && range.starts_with("bytes="))
            from = std::stoul(range.substr(6));

        switch (step) {
        case Answer::not_satisfiable:
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
            return;
        case Answer::later:
            response.status = 503;
            response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0)
                    return sink.write("busy", 4);
                sink.done();
                return true;
            });
            return;
        case Answer::whole_anyway: from = 0; break;
        case Answer::other_range: from = std::min(from + 10, body.size()); break;
        default: break;
        }
        std::size_t end = body.size();
        if (step == Answer::cut)
            end = std::max(from, cut_at);
        if (step == Answer::new_version_cut_at_once || step == Answer::empty_rest)
            end = from;
        response.status = from > 0 || step == Answer::other_range ? 206 : 200;
        if (step == Answer::empty_rest) {
            // Claims the rest, sends none of it.
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1)
                                                     + "/" + std::to_string(body.size()));
            response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                sink.done();
                return true;
            });
            return;
        }
        if (response.status == 206)
            response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1)
                                                     + "/" + std::to_string(body.size()));
        const bool cut = step == Answer::cut || step == Answer::new_version_cut_at_once;
        State* shared = &state;
        response.set_chunked_content_provider(
            "application/octet-stream",
            [shared, &body, from, end, cut](std::size_t offset, httplib::DataSink& sink) {
                const std::size_t at = from + offset;
                if (at >= end) {
                    if (cut)
                        return false;  // drops the connection mid-body
                    sink.done();
                    return true;
                }
                const std::size_t size = std::min<std::size_t>(16 * 1024, end - at);
                shared->sent += size;
                return sink.write(body.data() + at, size);
            });
    }

    std::shared_ptr<State> state_;
};

struct ResumeCase {
    friend void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::vector<Answer> answers;
    bool with_etag;
    /// The Range header of each request ("" for none).
    Strings ranges;
    /// The retry lines' "from byte" part for each retry ("" when it starts from byte 0).
    Strings retry_from;
    bool second_version_stored = false;
};

class Resume : public test::InstallTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(Resume, ContinuesOnlyWhatIsCertainlyTheSameFile)
{
    const ResumeCase& c = GetParam();
    RangeServer file(c.answers, c.with_etag);
    file.install(*server, "/files/a.jar");
    std::filesystem::create_directories(install);
    const std::string& expected = c.second_version_stored ? second_version : first_version;
    const Json e{{"url", url("files/a.jar")}, {"filename", "a.jar"}, {"sha256", test::sha256_of(expected)}};
    const Json manifest{{"linux", {{"files", {{"a.jar", e}}}}}};

    RetryPolicy policy;
    policy.wait = [](milliseconds) {};
    HttpClient client(test::test_trust());
    test::LogCapture capture;
    const bool stored = download_from_manifest(state(), InstallFolder(install), client, "a.jar", manifest, {}, {}, policy);
    log = capture.lines();

    EXPECT_TRUE(stored) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "a.jar"), expected);
    std::vector<std::string> ranges;
    for (const SeenRequest& request : file.seen())
        ranges.push_back(request.range);
    EXPECT_EQ(ranges, c.ranges);
    for (const SeenRequest& request : file.seen()) {
        if (!request.range.empty()) {
            EXPECT_FALSE(request.if_range.empty());  // a range is asked for only with a validator
        }
    }
    ASSERT_EQ(log.size(), c.retry_from.size() + 1) << ::testing::PrintToString(log);
    for (std::size_t i = 0; i < c.retry_from.size(); ++i) {
        const std::string from = c.retry_from[i].empty() ? "" : " from byte " + c.retry_from[i];
        EXPECT_EQ(log[i].rfind("Retrying " + url("files/a.jar") + from + " (attempt " + std::to_string(i + 2) + " of 5): ", 0),
                  0u)
            << log[i];
    }
    EXPECT_FALSE(std::filesystem::exists(install / AtomicFile::temporary_name("a.jar")));
}

const std::string cut_text = std::to_string(cut_at);
const std::string range_from_cut = "bytes=" + cut_text + "-";

INSTANTIATE_TEST_SUITE_P(
    Cases, Resume,
    ::testing::Values(
        ResumeCase{"ContinuesFromTheCut", {Answer::cut, Answer::rest}, true, {"", range_from_cut}, {cut_text}},
        ResumeCase{"TwoCutsContinueTwice",
                   {Answer::cut, Answer::cut, Answer::rest},
                   true,
                   {"", range_from_cut, range_from_cut},
                   {cut_text, cut_text}},
        ResumeCase{"WithoutAValidatorStartsAgain", {Answer::cut, Answer::rest}, false, {"", ""}, {""}},
        ResumeCase{"AServerThatIgnoresRangesSendsItAllAgain",
                   {Answer::cut, Answer::whole_anyway},
                   true,
                   {"", range_from_cut},
                   {cut_text}},
        ResumeCase{"AChangedFileIsTakenWhole",
                   {Answer::cut, Answer::new_version},
                   true,
                   {"", range_from_cut},
                   {cut_text},
                   true},
        ResumeCase{"AnotherRangeStartsAgainFromZero",
                   {Answer::cut, Answer::other_range, Answer::rest},
                   true,
                   {"", range_from_cut, ""},
                   {cut_text, ""}},
        ResumeCase{"NotSatisfiableStartsAgainFromZero",
                   {Answer::cut, Answer::not_satisfiable, Answer::rest},
                   true,
                   {"", range_from_cut, ""},
                   {cut_text, ""}},
        ResumeCase{"AChangedFileBrokenOffAtOnceIsNeverSpliced",
                   {Answer::cut, Answer::new_version_cut_at_once, Answer::rest},
                   true,
                   {"", range_from_cut, ""},
                   {cut_text, ""},
                   true},
        ResumeCase{"AnEmptyRestIsNotTheEnd",
                   {Answer::cut, Answer::empty_rest, Answer::rest},
                   true,
                   {"", range_from_cut, ""},
                   {cut_text, ""}},
        ResumeCase{"ABusyServerKeepsTheBytesForLater",
                   {Answer::cut, Answer::later, Answer::rest},
                   true,
                   {"", range_from_cut, range_from_cut},
                   {cut_text, cut_text}}),
    [](const auto& info) { return info.param.name; });

class ServedRanges : public test::ServerTest {};

TEST_F(ServedRanges, TheDevelopmentServerContinuesOnlyTheSameFile)
{
    publish("files/a.jar", first_version);
    HttpClient client(test::test_trust());
    std::string body;
    const auto collect = [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    const TransferResult whole = client.get(url("files/a.jar"), collect);
    ASSERT_TRUE(whole.ok());
    ASSERT_FALSE(whole.validator.empty());
    EXPECT_FALSE(whole.validator.starts_with("W/"));

    struct Case {
        const char* name;
        std::uint64_t offset;
        std::string validator;
        bool continued;
        bool range_refused;
        std::string delivered;
        bool from_zero;
    };
    const std::vector<Case> cases = {
        {"same file", 1000, whole.validator, true, false, first_version.substr(1000), false},
        {"changed file", 1000, "\"another\"", false, false, first_version, true},
        {"past the end", first_version.size(), whole.validator, false, true, "", false},
    };
    for (const Case& c : cases) {
        body.clear();
        bool restarted = false;
        const TransferResult answer =
            client.get(url("files/a.jar"), collect, RangeRequest{c.offset, c.validator, [&] {
                                                                     restarted = true;
                                                                     return true;
                                                                 }});
        EXPECT_EQ(answer.continued, c.continued) << c.name;
        EXPECT_EQ(answer.range_refused, c.range_refused) << c.name;
        EXPECT_EQ(restarted, c.from_zero) << c.name;
        EXPECT_TRUE(body == c.delivered) << c.name << ": " << body.size() << " bytes";
    }
}

// The development server plays each fault of a bad line (as the demo and the benchmarks use
// it); the real download path overcomes each, and what crosses the line shows how.
struct ServerFaultCase {
    const char* name;
    dev::DevServerOptions faults;
    std::uint64_t extra_bytes;  ///< sent beyond the file's own size
    std::string logged;         ///< a fragment of the log, or ""
    std::vector<milliseconds> waits;
};

class FaultyServer : public test::InstallTest {
protected:
    void serve_with(dev::DevServerOptions options)
    {
        options.root = release.path();
        options.certificate = test::pki("server.pem");
        options.private_key = test::pki("server.key");
        server.reset();
        server = std::make_unique<dev::DevServer>(options);
        ASSERT_TRUE(server->running());
        publish("files/a.jar", first_version);
        std::filesystem::create_directories(install);
    }

    // Downloads a.jar; every attempt past `attempt_limit` stops the transfer, so that a loop
    // that never ends shows as a failure instead of a hang.
    bool download(RetryPolicy policy, std::size_t attempt_limit = 100)
    {
        const Json e{{"url", url("files/a.jar")}, {"filename", "a.jar"}, {"sha256", test::sha256_of(first_version)}};
        Cancellation enough;
        policy.wait = [&](milliseconds wait) {
            waits.push_back(wait);
            if (waits.size() >= attempt_limit)
                enough.request();
        };
        HttpClient client(test::test_trust(), ClientLimits{seconds(20), milliseconds(300)});
        client.stop_when(enough);
        test::LogCapture capture;
        const bool stored = download_from_manifest(state(), InstallFolder(install), client, "a.jar",
                                                   Json{{"linux", {{"files", {{"a.jar", e}}}}}}, {}, {}, policy);
        log = capture.lines();
        return stored;
    }

    bool logged(const std::string& fragment) const
    {
        return std::ranges::any_of(log, [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
    }

    std::vector<milliseconds> waits;
};

void PrintTo(const ServerFaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServerFaults : public FaultyServer, public ::testing::WithParamInterface<ServerFaultCase> {};

constexpr std::size_t mib = 1024 * 1024;

dev::DevServerOptions faults(std::function<void(dev::DevServerOptions&)> set)
{
    dev::DevServerOptions options;
    set(options);
    return options;
}

TEST_P(ServerFaults, AreOvercomeByTheDownloadPath)
{
    const ServerFaultCase& c = GetParam();
    serve_with(c.faults);
    ASSERT_TRUE(download(RetryPolicy{})) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "a.jar"), first_version);
    EXPECT_EQ(server->body_bytes_sent(), first_version.size() + c.extra_bytes);
    if (!c.logged.empty()) {
        EXPECT_TRUE(logged(c.logged)) << ::testing::PrintToString(log);
    }
    if (!c.waits.empty()) {
        EXPECT_EQ(waits, c.waits);
    }
}

// A line that drops again and again still brings the file home in one run while each answer
// carries it forward; answers that carry nothing forward still run out.
TEST_F(FaultyServer, ProgressRenewsTheAttempts)
{
    RetryPolicy two_attempts;
    two_attempts.max_attempts = 2;
    serve_with(faults([](auto& o) { o.cut_after = mib; }));
    ASSERT_TRUE(download(two_attempts)) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "a.jar"), first_version);
    EXPECT_EQ(server->body_bytes_sent(), first_version.size());
    EXPECT_TRUE(logged("from byte 3145728 (attempt 2 of 2)")) << ::testing::PrintToString(log);
    // Each renewal starts the backoff afresh.
    EXPECT_EQ(waits.size(), 3u);
    for (const milliseconds wait : waits)
        EXPECT_LE(wait, milliseconds(1200));
}

TEST_F(FaultyServer, AnswersThatCarryNothingForwardRunOut)
{
    struct Case {
        const char* name;
        dev::DevServerOptions faults;
    };
    const std::vector<Case> cases = {
        {"ranges ignored", faults([](auto& o) { o.cut_after = mib; o.ignore_ranges = true; })},
        {"validator changes", faults([](auto& o) { o.cut_after = mib; o.changing_validator = true; })},
        {"too little forward each time", faults([](auto& o) { o.cut_after = 100 * 1024; })},
    };
    for (const Case& c : cases) {
        waits.clear();
        serve_with(c.faults);
        EXPECT_FALSE(download(RetryPolicy{})) << c.name << ": " << ::testing::PrintToString(log);
        EXPECT_EQ(waits.size(), 4u) << c.name << ": " << ::testing::PrintToString(log);
        std::filesystem::remove_all(install);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DevelopmentServer, ServerFaults,
    ::testing::Values(
        // Broken off twice: each retry continues where the last answer stopped.
        ServerFaultCase{"Cut", faults([](auto& o) { o.cut_after = mib; o.faulty_answers = 2; }), 0,
                        "from byte 2097152 (attempt 2 of 5)", {}},
        // Silent after 1 MiB with the connection open: the stall limit ends it, the rest follows.
        ServerFaultCase{"Stall", faults([](auto& o) { o.stall_after = mib; o.faulty_answers = 1; }), 0,
                        "from byte 1048576 (attempt 2 of 5)", {}},
        // Busy: the wait is the one the server asks for.
        ServerFaultCase{"BusyWithRetryAfter",
                        faults([](auto& o) { o.busy_every = 1; o.retry_after_seconds = 3; o.faulty_answers = 1; }),
                        0, "(attempt 2 of 5): ", {seconds(3)}},
        // A range answered with the whole file: the bytes kept are replaced, never spliced.
        ServerFaultCase{"RangesIgnored",
                        faults([](auto& o) { o.cut_after = mib; o.ignore_ranges = true; o.faulty_answers = 2; }),
                        mib, "from byte 1048576 (attempt 3 of 5)", {}},
        // A validator that changes means another file: taken whole each time.
        ServerFaultCase{"ValidatorChanged",
                        faults([](auto& o) { o.cut_after = mib; o.changing_validator = true; o.faulty_answers = 2; }),
                        2 * mib, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that gives up on a download keeps its part; the next run continues it.
class AcrossRuns : public test::InstallTest {
protected:
    bool download(RangeServer& file, int attempts)
    {
        const Json e{{"url", url("files/a.jar")}, {"filename", "a.jar"}, {"sha256", test::sha256_of(first_version)}};
        RetryPolicy policy;
        policy.max_attempts = attempts;
        policy.wait = [](milliseconds) {};
        HttpClient client(test::test_trust());
        test::LogCapture capture;
        const bool stored = download_from_manifest(state(), InstallFolder(install), client, "a.jar",
                                                   Json{{"linux", {{"files", {{"a.jar", e}}}}}}, {}, {}, policy);
        log = capture.lines();
        (void)file;
        return stored;
    }
    std::filesystem::path part() const { return install / native_relative(part_path({"a.jar"})); }
};

// Only bytes a continued answer carries beyond anything reached before renew the attempts: a
// server that sends the start of the whole file again and then refuses the range never does.
TEST_F(AcrossRuns, WholeBodiesAndRefusedRangesInTurnStillRunOut)
{
    std::vector<Answer> answers;
    for (int i = 0; i < 20; ++i) {
        answers.push_back(Answer::cut);
        answers.push_back(Answer::not_satisfiable);
    }
    answers.push_back(Answer::rest);
    RangeServer file(answers, true);
    file.install(*server, "/files/a.jar");
    std::filesystem::create_directories(install);
    EXPECT_FALSE(download(file, 5));
    EXPECT_EQ(file.seen().size(), 5u);
}

TEST_F(AcrossRuns, AKilledOrBeatenRunIsContinuedByTheNext)
{
    RangeServer file({Answer::cut}, true);
    file.install(*server, "/files/a.jar");
    std::filesystem::create_directories(install);
    EXPECT_FALSE(download(file, 2));
    EXPECT_TRUE(test::contains(log, "Kept " + std::to_string(cut_at) + " bytes of a.jar for the next run."))
        << ::testing::PrintToString(log);
    EXPECT_EQ(std::filesystem::file_size(part()), cut_at);

    file.rescript({Answer::rest});
    EXPECT_TRUE(download(file, 5)) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "a.jar"), first_version);
    EXPECT_TRUE(test::contains(log, "Continuing a.jar from byte " + std::to_string(cut_at) + ", kept by an earlier run."));
    EXPECT_LE(file.bytes_sent(), first_version.size() * 42 / 100);
    EXPECT_EQ(file.seen().front().range, "bytes=" + std::to_string(cut_at) + "-");
    EXPECT_FALSE(std::filesystem::exists(part()));
    // a.jar alone, beside the installer's own folder with its empty parts folder.
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(install), {}), 3);
}

TEST_F(AcrossRuns, ATornPartIsFetchedOnceMoreFromZero)
{
    RangeServer file({Answer::cut}, true);
    file.install(*server, "/files/a.jar");
    std::filesystem::create_directories(install);
    EXPECT_FALSE(download(file, 1));
    // What a power cut may leave: the part's last block zeroed.
    std::string kept = test::read_file(part());
    std::fill(kept.end() - 4096, kept.end(), '\0');
    test::write_file(part(), kept);

    file.rescript({Answer::rest});
    EXPECT_TRUE(download(file, 5)) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "a.jar"), first_version);
    const auto seen = file.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].range, "bytes=" + std::to_string(cut_at) + "-");
    EXPECT_EQ(seen[1].range, "");
}

TEST_F(AcrossRuns, APartWithASecondNameIsNotContinued)
{
    // A hard link an archive made to an installed file must not take the appended bytes there.
    RangeServer file({Answer::cut}, true);
    file.install(*server, "/files/a.jar");
    std::filesystem::create_directories(install);
    EXPECT_FALSE(download(file, 1));
    std::filesystem::create_hard_link(part(), install / "other.jar");
    const std::string other = test::read_file(install / "other.jar");

    file.rescript({Answer::rest});
    EXPECT_TRUE(download(file, 5));
    EXPECT_EQ(file.seen().front().range, "");
    EXPECT_EQ(test::read_file(install / "a.jar"), first_version);
    EXPECT_EQ(test::read_file(install / "other.jar"), other);
}

TEST_F(AcrossRuns, APartOfAnotherAddressIsNotContinued)
{
    RangeServer file({Answer::cut}, true);
    file.install(*server, "/files/a.jar");
    std::filesystem::create_directories(install);
    EXPECT_FALSE(download(file, 1));
    test::write_file(install / native_relative(part_record_path({"a.jar"})),
                     partial_record_text({url("files/other.jar"), test::sha256_of(first_version)}, {"a.jar"}));

    file.rescript({Answer::rest});
    EXPECT_TRUE(download(file, 5));
    EXPECT_EQ(file.seen().front().range, "");
    EXPECT_EQ(test::read_file(install / "a.jar"), first_version);
}

TEST(ResumeBytes, ACutDownloadCostsLittleMoreThanTheFile)
{
    // Broken off three times: what crosses the line stays close to the file's own size.
    class Fixture : public test::InstallTest {
    public:
        void TestBody() override {}
        std::size_t run_cut_three_times()
        {
            RangeServer file({Answer::cut, Answer::cut, Answer::cut, Answer::rest}, true);
            file.install(*server, "/files/a.jar");
            std::filesystem::create_directories(install);
            const Json e{{"url", url("files/a.jar")}, {"filename", "a.jar"}, {"sha256", test::sha256_of(first_version)}};
            RetryPolicy policy;
            policy.wait = [](milliseconds) {};
            HttpClient client(test::test_trust());
            test::LogCapture capture;
            EXPECT_TRUE(download_from_manifest(state(), InstallFolder(install), client, "a.jar",
                                               Json{{"linux", {{"files", {{"a.jar", e}}}}}}, {}, {}, policy));
            return file.bytes_sent();
        }
    } fixture;
    EXPECT_EQ(fixture.run_cut_three_times(), first_version.size());
}

}  // namespace
}  // namespace velmora
