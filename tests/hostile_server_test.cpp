// A server that never stops sending, sends slowly on purpose, or codes what it sends: every
// download ends within its stated size and the disk's reserve, every fetch within its time.
#include "installer/documents/document_source.h"
#include "installer/engine/download.h"
#include "installer/engine/partial_download.h"
#include "installer/files/free_space.h"
#include "installer/files/private_folder.h"
#include "installer/server/retry_policy.h"
#include "tests/support/archives.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * kib;

// What a hostile route saw and sent; shared with the server's threads.
struct Seen {
    std::atomic<int> requests{0};
    std::atomic<std::uint64_t> bytes_sent{0};
    std::atomic<bool> asked_identity{false};
    std::atomic<bool> asked_any_coding{false};
};

// A body that never ends: `piece` bytes each call, `pause` between, until the client goes or
// `cap` bytes were sent (only so that a broken client cannot hang the test for ever).
httplib::Server::Handler endless(std::shared_ptr<Seen> seen, std::size_t piece, milliseconds pause,
                                 std::uint64_t cap, std::string encoding = {})
{
    return [=](const httplib::Request& request, httplib::Response& response) {
        ++seen->requests;
        const std::string accepted = request.get_header_value("Accept-Encoding");
        seen->asked_identity = accepted == "identity";
        seen->asked_any_coding = !accepted.empty() && accepted != "identity";
        if (!encoding.empty())
            response.set_header("Content-Encoding", encoding);
        // A gzip stream that never ends: each piece deflated and flushed, so that it inflates
        // as it arrives.
        std::shared_ptr<z_stream> deflating;
        if (encoding == "gzip") {
            deflating = std::shared_ptr<z_stream>(new z_stream{}, [](z_stream* stream) {
                deflateEnd(stream);
                delete stream;
            });
            deflateInit2(deflating.get(), Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        }
        response.set_chunked_content_provider("application/octet-stream",
                                              [=, block = std::string(piece, 'x')](std::size_t, httplib::DataSink& sink) {
                                                  if (seen->bytes_sent >= cap)
                                                      return false;
                                                  if (pause.count() > 0)
                                                      std::this_thread::sleep_for(pause);
                                                  std::string sent = block;
                                                  if (deflating) {
                                                      sent.assign(block.size() + 1024, '\0');
                                                      deflating->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
                                                      deflating->avail_in = static_cast<uInt>(block.size());
                                                      deflating->next_out = reinterpret_cast<Bytef*>(sent.data());
                                                      deflating->avail_out = static_cast<uInt>(sent.size());
                                                      deflate(deflating.get(), Z_SYNC_FLUSH);
                                                      sent.resize(sent.size() - deflating->avail_out);
                                                  }
                                                  seen->bytes_sent += sent.size();
                                                  return sink.write(sent.data(), sent.size());
                                              });
    };
}

struct BoundCase {
    friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    /// The entry's "size": a number, a text, or nothing.
    Json size;
    /// Installs the hostile route at "/files/a.bin".
    std::function<void(dev::DevServer&, std::shared_ptr<Seen>)> serve;
    /// The log's last line starts with this.
    std::string last_line;
    /// The server saw this many requests at most (0: none at all).
    int most_requests;
    DownloadLimits limits{};
};

class DownloadBounds : public test::InstallTest, public ::testing::WithParamInterface<BoundCase> {
protected:
    DownloadBounds() { fs::create_directories(install); }
};

TEST_P(DownloadBounds, AHostileBodyStopsWithoutFillingTheDisk)
{
    const BoundCase& c = GetParam();
    auto seen = std::make_shared<Seen>();
    c.serve(*server, seen);
    Json entry{{"url", url("files/a.bin")}, {"filename", "a.bin"}, {"sha256", test::sha256_of("what was signed")}};
    if (!c.size.is_null())
        entry["size"] = c.size;
    RetryPolicy policy;
    policy.wait = [](milliseconds) {};
    HttpClient client(test::test_trust());
    test::LogCapture capture;
    const bool stored =
        download_from_manifest(state(), InstallFolder(install), client, "a.bin", Json{{"linux", {{"files", {{"a.bin", entry}}}}}},
                               [this](const ProgressEvent& e) { events.push_back(test::describe(e)); }, {}, policy,
                               nullptr, c.limits);
    const Strings lines = capture.lines();

    EXPECT_FALSE(stored);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(c.last_line, 0), 0u) << lines.back();
    EXPECT_EQ(events, Strings{"error Failed to download a.bin"});
    EXPECT_LE(seen->requests, c.most_requests);
    // Stopped at once: what the server managed to send is a few of its pieces, never the disk.
    EXPECT_LT(seen->bytes_sent, 64 * mib);
    // Nothing of it stays: no file, no part, no record.
    EXPECT_FALSE(fs::exists(install / "a.bin"));
    EXPECT_TRUE(!fs::exists(install / native_relative(parts_folder())) || fs::is_empty(install / native_relative(parts_folder())));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DownloadBounds,
    ::testing::Values(
        BoundCase{"EndlessBodyPastTheStatedSize", 1024,
                  [](dev::DevServer& s, std::shared_ptr<Seen> seen) {
                      s.route("/files/a.bin", endless(seen, 64 * kib, milliseconds(0), 1024 * mib));
                  },
                  "Stopped downloading a.bin: the server sent more than its stated size of 1024 bytes.", 1},
        // Asked for the bytes themselves, a server that codes anyway has its coding undone as
        // it arrives, and the inflated bytes stop at the stated size: the bomb never lands.
        BoundCase{"GzipBombAgainstTheStatedSize", 1024,
                  [](dev::DevServer& s, std::shared_ptr<Seen> seen) {
                      s.route("/files/a.bin", [seen, bomb = test::gzip_member(std::string(64 * mib, '\0'), 9)](const httplib::Request& request,
                                                                                      httplib::Response& response) {
                          ++seen->requests;
                          seen->asked_identity = request.get_header_value("Accept-Encoding") == "identity";
                          seen->bytes_sent += bomb.size();
                          response.set_header("Content-Encoding", "gzip");
                          response.set_content(bomb, "application/octet-stream");
                      });
                  },
                  "Stopped downloading a.bin: the server sent more than its stated size of 1024 bytes.", 1},
        BoundCase{"GzipBombWithNoSizeStopsAtTheReserve", nullptr,
                  [](dev::DevServer& s, std::shared_ptr<Seen> seen) {
                      s.route("/files/a.bin", [seen, bomb = test::gzip_member(std::string(64 * mib, '\0'), 9)](const httplib::Request&,
                                                                                      httplib::Response& response) {
                          ++seen->requests;
                          seen->bytes_sent += bomb.size();
                          response.set_header("Content-Encoding", "gzip");
                          response.set_content(bomb, "application/octet-stream");
                      });
                  },
                  "Stopped downloading a.bin: the file system would have less than ", 1,
                  DownloadLimits{std::uint64_t{1} << 62, 256 * kib}},
        BoundCase{"EndlessGzipStreamAgainstTheStatedSize", 4096,
                  [](dev::DevServer& s, std::shared_ptr<Seen> seen) {
                      s.route("/files/a.bin", endless(seen, 64 * kib, milliseconds(0), 1024 * mib, "gzip"));
                  },
                  "Stopped downloading a.bin: the server sent more than its stated size of 4096 bytes.", 1},
        BoundCase{"AnnouncedLengthPastTheStatedSize", 1024,
                  [](dev::DevServer& s, std::shared_ptr<Seen> seen) {
                      s.route("/files/a.bin", [seen](const httplib::Request&, httplib::Response& response) {
                          ++seen->requests;
                          response.set_content(std::string(2 * mib, 'x'), "application/octet-stream");
                      });
                  },
                  "Stopped downloading a.bin: the server announced 2097152 bytes, more than its stated size of 1024.",
                  1},
        // No size stated (a release from an older publisher): the disk's reserve is the bound.
        BoundCase{"EndlessBodyWithNoSizeStopsAtTheReserve", nullptr,
                  [](dev::DevServer& s, std::shared_ptr<Seen> seen) {
                      s.route("/files/a.bin", endless(seen, 64 * kib, milliseconds(0), 1024 * mib));
                  },
                  "Stopped downloading a.bin: the file system would have less than ", 1,
                  DownloadLimits{std::uint64_t{1} << 62, 256 * kib}},
        BoundCase{"ASizePastTheFreeSpaceIsRefusedBeforeAsking", std::uint64_t{1} << 60,
                  [](dev::DevServer& s, std::shared_ptr<Seen> seen) {
                      s.route("/files/a.bin", endless(seen, 64 * kib, milliseconds(0), 1024 * mib));
                  },
                  "Not enough disk space for a.bin: ", 0},
        // A size that fits the disk only by filling it: the reserve stays free all the same.
        BoundCase{"ASizeThatWouldEatIntoTheReserveIsRefusedBeforeAsking", 1024 * kib,
                  [](dev::DevServer& s, std::shared_ptr<Seen> seen) {
                      s.route("/files/a.bin", endless(seen, 64 * kib, milliseconds(0), 1024 * mib));
                  },
                  "Not enough disk space for a.bin: 1 MB needed, ", 0,
                  DownloadLimits{std::uint64_t{1} << 62, 256 * kib}},
        BoundCase{"ASizeThatIsNoNumberOfBytes", "1024",
                  [](dev::DevServer& s, std::shared_ptr<Seen> seen) {
                      s.route("/files/a.bin", endless(seen, 64 * kib, milliseconds(0), 1024 * mib));
                  },
                  "Refusing to download a.bin: its \"size\" is not a number of bytes.", 0},
        BoundCase{"ANegativeSize", -1,
                  [](dev::DevServer& s, std::shared_ptr<Seen> seen) {
                      s.route("/files/a.bin", endless(seen, 64 * kib, milliseconds(0), 1024 * mib));
                  },
                  "Refusing to download a.bin: its \"size\" is not a number of bytes.", 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(DownloadBounds, AFileOfItsStatedSizeIsAskedForUncodedAndStored)
{
    const std::string body(300 * kib, 'b');
    auto seen = std::make_shared<Seen>();
    server->route("/files/a.bin", [seen, body](const httplib::Request& request, httplib::Response& response) {
        ++seen->requests;
        seen->asked_identity = request.get_header_value("Accept-Encoding") == "identity";
        response.set_content(body, "application/octet-stream");
    });
    const Json entry{{"url", url("files/a.bin")}, {"filename", "a.bin"}, {"sha256", test::sha256_of(body)}, {"size", body.size()}};
    HttpClient client(test::test_trust());
    EXPECT_TRUE(download_from_manifest(state(), InstallFolder(install), client, "a.bin",
                                       Json{{"linux", {{"files", {{"a.bin", entry}}}}}}, {}, {}, RetryPolicy{}));
    EXPECT_EQ(test::read_file(install / "a.bin"), body);
    EXPECT_TRUE(seen->asked_identity);
    // The client goes on asking for codings where they are welcome: documents.
    seen->asked_identity = false;
    EXPECT_TRUE(client.get(url("files/a.bin"), [](std::string_view) { return true; }).ok());
    EXPECT_FALSE(seen->asked_identity);
}

// A misconfigured CDN, or a static server with a pre-compressed copy, codes a download it was
// asked for uncoded: the file is the server's own bytes all the same, with or without a size.
class CodedDownloads : public DownloadBounds {};

TEST_P(CodedDownloads, AreUndoneAndStored)
{
    const std::string body = test::random_bytes(300 * kib, 3) + std::string(300 * kib, 'b');
    const bool known = GetParam().last_line.empty();
    // A coding libcurl cannot undo (a server's mislabelled charset): the bytes as they come.
    const std::string sent = known ? test::gzip_member(body) : body;
    const std::string coding = known ? "gzip" : "UTF-8";
    auto seen = std::make_shared<Seen>();
    server->route("/files/a.bin", [seen, sent, coding](const httplib::Request& request, httplib::Response& response) {
        ++seen->requests;
        seen->asked_identity = request.get_header_value("Accept-Encoding") == "identity";
        response.set_header("Content-Encoding", coding);
        response.set_content(sent, "application/octet-stream");
    });
    Json entry{{"url", url("files/a.bin")}, {"filename", "a.bin"}, {"sha256", test::sha256_of(body)}};
    if (GetParam().size.is_number())
        entry["size"] = body.size();
    HttpClient client(test::test_trust());
    test::LogCapture capture;
    EXPECT_TRUE(download_from_manifest(state(), InstallFolder(install), client, "a.bin",
                                       Json{{"linux", {{"files", {{"a.bin", entry}}}}}}, {}, {}, RetryPolicy{}))
        << ::testing::PrintToString(capture.lines());
    EXPECT_EQ(test::read_file(install / "a.bin"), body);
    EXPECT_TRUE(seen->asked_identity);
    EXPECT_EQ(seen->requests, known ? 1 : 2);
}

// The rows' `last_line` is empty for gzip and names the unknown coding's row otherwise.
INSTANTIATE_TEST_SUITE_P(Entries, CodedDownloads,
                         ::testing::Values(BoundCase{"GzipWithItsSize", 1}, BoundCase{"GzipWithoutASize", nullptr},
                                           BoundCase{"UnknownCodingWithItsSize", 1, {}, "unknown"}),
                         [](const auto& info) { return info.param.name; });

// A server that answers every range with the rest of a 1 TiB "file" and breaks off after a bit
// more than the renewal step would renew the attempts for ever; the stated size ends it.
TEST_F(DownloadBounds, RenewalsEndAtTheStatedSize)
{
    auto seen = std::make_shared<Seen>();
    server->route("/files/a.bin", [seen](const httplib::Request& request, httplib::Response& response) {
        ++seen->requests;
        std::uint64_t from = 0;
        if (request.has_header("Range"))
            from = std::stoull(request.get_header_value("Range").substr(6));
        constexpr std::uint64_t claimed = std::uint64_t{1} << 40;
        response.status = request.has_header("Range") ? 206 : 200;
        response.set_header("ETag", "\"same\"");
        if (request.has_header("Range"))
            response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(claimed - 1)
                                                     + "/" + std::to_string(claimed));
        auto left = std::make_shared<std::uint64_t>(mib + mib / 10);
        response.set_chunked_content_provider("application/octet-stream",
                                              [seen, left](std::size_t, httplib::DataSink& sink) {
                                                  if (*left == 0)
                                                      return false;  // broken off
                                                  const std::string block(std::min<std::uint64_t>(*left, 64 * kib), 'y');
                                                  *left -= block.size();
                                                  seen->bytes_sent += block.size();
                                                  return sink.write(block.data(), block.size());
                                              });
    });
    const std::uint64_t size = 3 * mib;
    const Json entry{{"url", url("files/a.bin")}, {"filename", "a.bin"}, {"sha256", std::string(64, 'a')}, {"size", size}};
    RetryPolicy policy;
    policy.wait = [](milliseconds) {};
    HttpClient client(test::test_trust());
    test::LogCapture capture;
    EXPECT_FALSE(download_from_manifest(state(), InstallFolder(install), client, "a.bin",
                                        Json{{"linux", {{"files", {{"a.bin", entry}}}}}}, {}, {}, policy));
    EXPECT_LE(seen->requests, 4);
    EXPECT_LE(seen->bytes_sent, size + 2 * mib);
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(capture.lines().back(), "Stopped downloading a.bin: the server sent more than its stated size of "
                                          + std::to_string(size) + " bytes.");
}

// A byte now and then would reset a limit on silence for ever; the client asks for a speed
// over a window instead.
TEST_F(DownloadBounds, ATrickleEndsAfterOneWindow)
{
    auto seen = std::make_shared<Seen>();
    server->route("/files/slow", endless(seen, 10, milliseconds(50), 1 * mib));
    HttpClient client(test::test_trust(), ClientLimits{seconds(20), milliseconds(1000), 1024});
    std::uint64_t received = 0;
    const TransferResult result = client.get(url("files/slow"), [&](std::string_view chunk) {
        received += chunk.size();
        return true;
    });
    EXPECT_EQ(result.status, TransferStatus::broken_body);
    EXPECT_TRUE(result.transient);
    EXPECT_EQ(result.reason.rfind("only ", 0), 0u) << result.reason;
    EXPECT_NE(result.reason.find(" bytes arrived in 1 s"), std::string::npos) << result.reason;
    EXPECT_LT(received, 1024u);
}

// A document that arrives fast enough never to look stalled, and never ends: the fetch ends
// when its time is up, after as many attempts as fit.
TEST_F(DownloadBounds, ADocumentThatNeverEndsEndsWithItsTime)
{
    auto seen = std::make_shared<Seen>();
    server->route("/manifest.json", endless(seen, 4 * kib, milliseconds(20), 64 * mib));
    RetryPolicy policy;
    policy.wait = [](milliseconds) {};
    policy.attempt_limit = milliseconds(400);
    policy.fetch_limit = milliseconds(1000);
    test::LogCapture capture;
    const FetchResult result = fetch_document(settings(), "manifest.json", policy);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.reason, "the time allowed for it ran out");
    EXPECT_GE(seen->requests, 1);
    EXPECT_LE(seen->requests, 3);
    for (const std::string& line : capture.lines())
        EXPECT_NE(line.find("the time allowed for it ran out"), std::string::npos) << line;
}

// The updater at start-up, before any window shows: whatever the server does, a few seconds.
TEST_F(DownloadBounds, StartUpKeepsItsFewSeconds)
{
    const RetryPolicy policy = startup_retry_policy();
    EXPECT_GT(policy.fetch_limit.count(), 0);
    EXPECT_LE(policy.fetch_limit, seconds(5));
    auto seen = std::make_shared<Seen>();
    server->route("/updater.json", endless(seen, 1, milliseconds(200), 64 * mib));
    RetryPolicy quick = policy;
    quick.attempt_limit = milliseconds(300);
    quick.fetch_limit = milliseconds(700);
    quick.wait = [](milliseconds) {};
    EXPECT_EQ(get_updater(Profile{"posix"}, settings(), "updater", quick), "updater");
    EXPECT_LE(seen->requests, 2);
}

}  // namespace
}  // namespace velmora
