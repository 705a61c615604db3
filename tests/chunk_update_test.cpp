// Updates and repairs of a large file through the real download path against a loopback
// server: the old copy's chunks are reused, only the missing ones travel (counted by the
// server), and everything that keeps chunks from working ends in the whole download, with the
// same file in place.
#include "installer/chunks/chunk_index.h"
#include "installer/engine/chunk_update.h"
#include "installer/engine/download.h"
#include "installer/files/file_reader.h"
#include "tests/support/log_capture.h"
#include "tests/support/mounted_folder.h"
#include "tests/support/server_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

namespace velmora {
namespace {

using Strings = std::vector<std::string>;
using std::chrono::milliseconds;

// 4 MiB: some 110 chunks at the publisher's sizes.
const std::string version_one = test::random_bytes(4 << 20, 11);

std::string with_blocks_changed(std::string bytes, std::initializer_list<std::size_t> offsets)
{
    for (const std::size_t offset : offsets) {
        for (std::size_t i = 0; i < 4096; ++i)
            bytes[offset + i] = static_cast<char>(bytes[offset + i] ^ 0x5a);
    }
    return bytes;
}

bool starts_with_any(const Strings& lines, const std::string& start)
{
    for (const auto& line : lines) {
        if (line.starts_with(start))
            return true;
    }
    return false;
}

class ChunkUpdate : public test::ServerTest {
protected:
    // Serves `content` as files/data.bin with `index` at chunks/data.bin.chunks, listed by the
    // manifest with `listed_index`'s digest and size (by default the index served).
    void serve(const std::string& content, std::optional<std::string> index = std::nullopt,
               std::optional<std::string> listed_index = std::nullopt)
    {
        publish("files/data.bin", content);
        if (!index)
            index = index_of(content);
        publish("chunks/data.bin.chunks", *index);
        index_size = index->size();
        const std::string& listed = listed_index ? *listed_index : *index;
        entry = Json{{"url", url("files/data.bin")}, {"filename", "data.bin"}, {"sha256", test::sha256_of(content)},
                     {"size", content.size()},
                     {"chunks", {{"url", url("chunks/data.bin.chunks")}, {"sha256", test::sha256_of(listed)},
                                 {"size", listed.size()}}}};
    }

    std::string index_of(const std::string& content) const
    {
        test::write_file(scratch / "indexed", content);
        FileReader reader(scratch / "indexed");
        return chunk_index_bytes(make_chunk_index(reader).index);
    }

    void install_old(const std::string& content) const { test::write_file(install / "data.bin", content); }

    // One download of the entry, as a run makes it; the log's lines.
    bool download(const RetryPolicy& retry = quick_retries(), const DownloadLimits& limits = {})
    {
        HttpClient client(test::test_trust());
        test::LogCapture capture;
        const Json manifest{{"linux", {{"files", {{"data.bin", entry}}}}}};
        const bool stored = download_from_manifest(state(), InstallFolder(install), client, "data.bin", manifest,
                                                   [this](const ProgressEvent&) { ++events; },
                                                   [this](const TransferState& state) {
                                                       transfer.push_back(state);
                                                       if (stop_on_first_report != nullptr)
                                                           stop_on_first_report->request();
                                                   },
                                                   retry, nullptr, limits);
        log = capture.lines();
        return stored;
    }

    static RetryPolicy quick_retries()
    {
        RetryPolicy policy;
        policy.wait = [](milliseconds) {};
        return policy;
    }

    void restart_server(const std::function<void(dev::DevServerOptions&)>& faults)
    {
        // On the same port: a kept part's record names the file's address.
        const int port = server->port();
        server.reset();
        dev::DevServerOptions options;
        options.port = port;
        options.root = release.path();
        options.certificate = test::pki("server.pem");
        options.private_key = test::pki("server.key");
        faults(options);
        server = std::make_unique<dev::DevServer>(options);
        ASSERT_TRUE(server->running());
        // The addresses name the new port.
        entry["url"] = url("files/data.bin");
        entry["chunks"]["url"] = url("chunks/data.bin.chunks");
    }

    test::TempDir scratch;
    Json entry;
    std::size_t index_size = 0;
    Strings log;
    std::vector<TransferState> transfer;
    /// Asked to stop when the first transfer state is reported.
    Cancellation* stop_on_first_report = nullptr;
    int events = 0;
};

struct ChangeCase {
    friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::function<std::string(const std::string&)> next;
    std::size_t most_fetched;  ///< the most bytes the change may cost, index aside
};

class ChunkUpdates : public ChunkUpdate, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChunkUpdates, FetchOnlyTheChangedChunks)
{
    const std::string next = GetParam().next(version_one);
    install_old(version_one);
    serve(next);
    ASSERT_TRUE(download()) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "data.bin"), next);
    EXPECT_TRUE(starts_with_any(log, "Updating data.bin from local data: ")) << ::testing::PrintToString(log);
    EXPECT_FALSE(starts_with_any(log, "Downloading data.bin whole")) << ::testing::PrintToString(log);
    EXPECT_TRUE(test::contains(log, "Downloaded to " + (install / "data.bin").string())) << ::testing::PrintToString(log);
    const std::uint64_t sent = server->body_bytes_sent();
    EXPECT_GT(sent, index_size);
    EXPECT_LE(sent - index_size, GetParam().most_fetched);
    // The window heard the bytes fetched of those to fetch, never the file's size.
    ASSERT_FALSE(transfer.empty());
    EXPECT_EQ(transfer.back().received, sent - index_size);
    EXPECT_EQ(transfer.back().total, sent - index_size);
    EXPECT_EQ(events, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ChunkUpdate, ChunkUpdates,
    ::testing::Values(
        // Three changed blocks: each costs the chunk it falls in, at most two.
        ChangeCase{"three_changed_blocks",
                   [](const std::string& old) { return with_blocks_changed(old, {100000, 2000000, 4000000}); },
                   6 * 128 * 1024},
        // Bytes inserted and deleted move every boundary after them by the content, not the offset.
        ChangeCase{"inserted_and_deleted_bytes",
                   [](const std::string& old) {
                       std::string next = old;
                       next.insert(1000000, "seventeen bytes!!");
                       next.erase(3000000, 5000);
                       return next;
                   },
                   4 * 128 * 1024}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChunkUpdate, ADamagedBlockIsRepairedByItsChunk)
{
    install_old(with_blocks_changed(version_one, {1500000}));
    serve(version_one);
    ASSERT_TRUE(download()) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "data.bin"), version_one);
    const ChunkIndex index = *read_chunk_index(index_of(version_one)).index;
    std::uint64_t chunk_length = 0;
    for (const ChunkRecord& chunk : index.chunks) {
        if (chunk.offset <= 1500000 && 1500000 < chunk.offset + chunk.length)
            chunk_length = chunk.length;
    }
    ASSERT_GT(chunk_length, 0U);
    // The chunk the damage falls in; where the damage moved a cut of the old copy, the
    // neighbour that cut bounded too.
    const std::uint64_t fetched = server->body_bytes_sent() - index_size;
    EXPECT_GE(fetched, chunk_length);
    EXPECT_LE(fetched, chunk_length + index.parameters.max_size);
    // The line told in advance what the server then sent.
    ChunkPlan told;
    told.reused = version_one.size() - fetched;
    told.to_fetch = fetched;
    EXPECT_TRUE(test::contains(log, chunk_update_line("data.bin", told))) << ::testing::PrintToString(log);
}

struct UpdateLineCase {
    std::uint64_t start, reused, to_fetch;
    const char* line;
};

TEST(ChunkUpdateLine, SaysMegabytesReusedAndToDownload)
{
    const UpdateLineCase cases[] = {
        {0, 0, 0, "Updating data.bin from local data: 0.0 MB reused, 0.0 MB to download."},
        {0, 1024 * 1024, 52429, "Updating data.bin from local data: 1.0 MB reused, 0.1 MB to download."},
        // A kept part's bytes are local data as much as the old copy's.
        {3 * 1024 * 1024, 1024 * 1024, 0, "Updating data.bin from local data: 4.0 MB reused, 0.0 MB to download."},
        {0, 141ULL * 1024 * 1024 + 1024 * 1024 / 2, 734003, "Updating data.bin from local data: 141.5 MB reused, 0.7 MB to download."},
        // A repaired 4 KiB block's chunk is a few hundredths, and one byte is still something.
        {0, 1ULL << 30, 42948, "Updating data.bin from local data: 1024.0 MB reused, 0.04 MB to download."},
        {0, 5ULL << 40, 1, "Updating data.bin from local data: 5242880.0 MB reused, < 0.01 MB to download."},
    };
    for (const auto& c : cases) {
        ChunkPlan plan;
        plan.start = c.start;
        plan.reused = c.reused;
        plan.to_fetch = c.to_fetch;
        EXPECT_EQ(chunk_update_line("data.bin", plan), c.line);
    }
}

TEST_F(ChunkUpdate, AServerThatIgnoresRangesGetsTheWholeDownload)
{
    const std::string next = with_blocks_changed(version_one, {2000000});
    install_old(version_one);
    serve(next);
    restart_server([](dev::DevServerOptions& options) { options.ignore_ranges = true; });
    ASSERT_TRUE(download()) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "data.bin"), next);
    EXPECT_TRUE(test::contains(log, "Downloading data.bin whole: the server answered a range with the whole file."))
        << ::testing::PrintToString(log);
    EXPECT_EQ(events, 0);
}

// Serves data.bin with its ranges from `wrong` (a chunk's bytes damaged) for the first
// `wrong_answers` range requests, and the true file for everything else.
void serve_wrong_ranges(dev::DevServer& server, const std::string& right, const std::string& wrong, int wrong_answers,
                        std::shared_ptr<std::atomic<int>> ranges_seen)
{
    server.route("/files/data.bin", [=](const httplib::Request& request, httplib::Response& response) {
        const std::string range = request.get_header_value("Range");
        std::string body = right;
        if (!range.empty()) {
            const int seen = ++*ranges_seen;
            const std::size_t dash = range.find('-');
            const std::size_t first = std::stoull(range.substr(6, dash - 6));
            const std::size_t last = std::stoull(range.substr(dash + 1));
            body = (seen <= wrong_answers ? wrong : right).substr(first, last - first + 1);
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/"
                                                     + std::to_string(right.size()));
        } else {
            response.status = 200;
        }
        response.set_chunked_content_provider("application/octet-stream",
                                              [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset < body.size())
                return sink.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 1 << 16));
            sink.done();
            return true;
        });
    });
}

TEST_F(ChunkUpdate, AWrongChunkIsFetchedOnceMore)
{
    const std::string next = with_blocks_changed(version_one, {2000000});
    install_old(version_one);
    serve(next);
    auto ranges = std::make_shared<std::atomic<int>>(0);
    serve_wrong_ranges(*server, next, with_blocks_changed(next, {2000000}), 1, ranges);
    ASSERT_TRUE(download()) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "data.bin"), next);
    EXPECT_EQ(ranges->load(), 2);
    EXPECT_TRUE(starts_with_any(log, "Updating data.bin from local data: ")) << ::testing::PrintToString(log);
    EXPECT_FALSE(starts_with_any(log, "Downloading data.bin whole")) << ::testing::PrintToString(log);
}

TEST_F(ChunkUpdate, AChunkWrongTwiceGetsTheWholeDownload)
{
    const std::string next = with_blocks_changed(version_one, {2000000});
    install_old(version_one);
    serve(next);
    auto ranges = std::make_shared<std::atomic<int>>(0);
    serve_wrong_ranges(*server, next, with_blocks_changed(next, {2000000}), 2, ranges);
    ASSERT_TRUE(download()) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "data.bin"), next);
    EXPECT_EQ(ranges->load(), 2);
    bool said_why = false;
    for (const auto& line : log)
        said_why |= line.starts_with("Downloading data.bin whole: chunk ") && line.ends_with("failed its SHA-256 twice.");
    EXPECT_TRUE(said_why) << ::testing::PrintToString(log);
    EXPECT_EQ(events, 0);
}

struct BadIndex {
    friend void PrintTo(const BadIndex& c, std::ostream* os) { *os << c.name; }
    std::string name;
    /// The index served and the one listed, from the true index.
    std::function<std::pair<std::string, std::string>(const std::string& index, const std::string& other_file_index)> make;
    std::string reason_part;
};

class BadIndexes : public ChunkUpdate, public ::testing::WithParamInterface<BadIndex> {};

TEST_P(BadIndexes, AreRefusedAndTheFileDownloadedWhole)
{
    const std::string next = with_blocks_changed(version_one, {2000000});
    install_old(version_one);
    const auto [served, listed] = GetParam().make(index_of(next), index_of(version_one));
    serve(next, served, listed);
    ASSERT_TRUE(download()) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "data.bin"), next);
    bool said_why = false;
    for (const auto& line : log)
        said_why |= line.starts_with("Downloading data.bin whole: ") && line.find(GetParam().reason_part) != std::string::npos;
    EXPECT_TRUE(said_why) << ::testing::PrintToString(log);
    EXPECT_FALSE(starts_with_any(log, "Updating "));
    EXPECT_EQ(events, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ChunkUpdate, BadIndexes,
    ::testing::Values(
        BadIndex{"not_as_listed",
                 [](const std::string& index, const std::string&) {
                     std::string served = index;
                     served[100] ^= 1;
                     return std::pair{served, index};
                 },
                 "SHA-256"},
        BadIndex{"hostile_but_listed",
                 [](const std::string& index, const std::string&) {
                     std::string served = index;
                     served[chunk_index_header_size + 8] = '\x7f';  // the first chunk's length
                     return std::pair{served, served};
                 },
                 "cannot be read"},
        BadIndex{"another_files_index",
                 [](const std::string&, const std::string& other) { return std::pair{other, other}; },
                 "describes a file"},
        BadIndex{"longer_than_listed",
                 [](const std::string& index, const std::string&) {
                     std::string listed = index;
                     listed.resize(index.size() - 44);
                     return std::pair{index, listed};
                 },
                 "longer than its stated"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChunkUpdate, AnEntryWithoutChunkDataIsDownloadedWholeAsBefore)
{
    const std::string next = with_blocks_changed(version_one, {2000000});
    install_old(version_one);
    serve(next);
    entry.erase("chunks");
    ASSERT_TRUE(download()) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "data.bin"), next);
    EXPECT_EQ(server->body_bytes_sent(), next.size());
    EXPECT_FALSE(starts_with_any(log, "Updating "));
    EXPECT_FALSE(starts_with_any(log, "Downloading data.bin whole"));
}

TEST_F(ChunkUpdate, AKeptPartIsTheStartAndTheOldCopyTheRest)
{
    const std::string next = with_blocks_changed(version_one, {3500000});
    install_old(version_one);
    serve(next);
    // A first run from a server that ignores ranges and breaks every answer off after 1.5 MiB,
    // with no retries: the chunk update falls back, and the whole download keeps what it got.
    restart_server([](dev::DevServerOptions& options) {
        options.cut_after = 1536 * 1024;
        options.ignore_ranges = true;
    });
    RetryPolicy once = quick_retries();
    once.max_attempts = 1;
    EXPECT_FALSE(download(once));
    EXPECT_EQ(test::read_file(install / "data.bin"), version_one) << "the old copy stays until the new one is whole";
    ASSERT_TRUE(starts_with_any(log, "Kept ")) << ::testing::PrintToString(log);

    restart_server([](dev::DevServerOptions&) {});
    ASSERT_TRUE(download()) << ::testing::PrintToString(log);
    EXPECT_EQ(test::read_file(install / "data.bin"), next);
    EXPECT_TRUE(starts_with_any(log, "Continuing data.bin from byte ")) << ::testing::PrintToString(log);
    EXPECT_TRUE(starts_with_any(log, "Updating data.bin from local data: ")) << ::testing::PrintToString(log);
    EXPECT_FALSE(starts_with_any(log, "Downloading data.bin whole")) << ::testing::PrintToString(log);
    // Only the index and the changed chunk travelled: the part gave the start, the old copy the rest.
    EXPECT_LE(server->body_bytes_sent(), index_size + 2 * 128 * 1024);
}

// An index the server crafts: `count` chunks of the least size whose digests all share their
// first bytes and differ only in their last ones, as a server would aim them at a hash table.
ChunkIndex colliding_index(std::size_t count)
{
    ChunkIndex index;
    index.parameters = default_chunk_parameters;
    for (std::size_t i = 0; i < count; ++i) {
        ChunkRecord chunk;
        chunk.offset = index.file_size;
        chunk.length = default_chunk_parameters.min_size;
        chunk.digest.fill(0xa5);
        const auto number = static_cast<std::uint32_t>(i);
        std::memcpy(chunk.digest.data() + chunk.digest.size() - sizeof number, &number, sizeof number);
        index.file_size += chunk.length;
        index.chunks.push_back(chunk);
    }
    return index;
}

// Digests that collide in their first bytes took planning 85 s at 65,536 chunks (hours at the
// allowed 2^20); it grows as n log n now. The bound is far above any machine's time for that,
// and far below the time the flood took.
TEST_F(ChunkUpdate, DigestsAimedAtOneBucketPlanAsFastAsAnyOthers)
{
    install_old(version_one);
    FileReader old_file(install / "data.bin");
    ChunkPlan plan;
    plan.index = colliding_index(65536);
    const auto started = std::chrono::steady_clock::now();
    const ChunkPlanning planning = plan_chunks(old_file, 0, plan);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_EQ(planning.end, ChunkPlanning::End::planned) << planning.error;
    EXPECT_EQ(plan.to_fetch, plan.index.file_size);
    EXPECT_EQ(plan.requests, 1U);
}

// The same chunk listed many times is looked for once, and found for every place it stands.
TEST_F(ChunkUpdate, AChunkListedManyTimesIsTakenFromTheOldCopyForEach)
{
    install_old(version_one);
    const ChunkIndex old_index = *read_chunk_index(index_of(version_one)).index;
    FileReader old_file(install / "data.bin");
    ChunkPlan plan;
    plan.index.parameters = old_index.parameters;
    for (int i = 0; i < 100; ++i) {
        ChunkRecord chunk = old_index.chunks[1];
        chunk.offset = plan.index.file_size;
        plan.index.file_size += chunk.length;
        plan.index.chunks.push_back(chunk);
    }
    ASSERT_EQ(plan_chunks(old_file, 0, plan).end, ChunkPlanning::End::planned);
    for (const auto& local : plan.local)
        EXPECT_EQ(local, old_index.chunks[1].offset);
    EXPECT_EQ(plan.reused, plan.index.file_size);
}

TEST_F(ChunkUpdate, AStopEndsPlanningBeforeItReadsTheOldCopy)
{
    install_old(version_one);
    FileReader old_file(install / "data.bin");
    ChunkPlan plan;
    plan.index = *read_chunk_index(index_of(with_blocks_changed(version_one, {2000000}))).index;
    Cancellation stop;
    stop.request();
    const ChunkPlanning planning = plan_chunks(old_file, 0, plan, &stop);
    EXPECT_EQ(planning.end, ChunkPlanning::End::stopped);
    EXPECT_EQ(plan.reused + plan.to_fetch, 0U) << "nothing was planned";
}

// A stop asked for while the run plans or builds: the download ends as stopped, the old copy
// stands, and nothing of the file is fetched.
TEST_F(ChunkUpdate, AStopDuringTheUpdateEndsItWithTheOldCopyInPlace)
{
    install_old(version_one);
    serve(with_blocks_changed(version_one, {100000, 3000000}));
    Cancellation stop;
    stop.request();
    RetryPolicy stopping = quick_retries();
    stopping.cancellation = &stop;
    EXPECT_FALSE(download(stopping));
    EXPECT_TRUE(test::contains(log, "Stopped downloading data.bin.")) << ::testing::PrintToString(log);
    EXPECT_FALSE(starts_with_any(log, "Downloading data.bin whole")) << ::testing::PrintToString(log);
    EXPECT_EQ(server->body_bytes_sent(), index_size) << "only the index travelled";
    EXPECT_EQ(test::read_file(install / "data.bin"), version_one);
}

// A stop that comes once planning is done: the build asks before its first chunk and ends.
TEST_F(ChunkUpdate, AStopDuringTheBuildEndsItBeforeTheNextChunk)
{
    install_old(version_one);
    serve(with_blocks_changed(version_one, {100000, 3000000}));
    Cancellation stop;
    RetryPolicy stopping = quick_retries();
    stopping.cancellation = &stop;
    // The build reports its start (0 of what it will fetch) after planning, before any chunk.
    stop_on_first_report = &stop;
    EXPECT_FALSE(download(stopping));
    EXPECT_TRUE(starts_with_any(log, "Updating data.bin from local data: ")) << ::testing::PrintToString(log);
    EXPECT_TRUE(test::contains(log, "Stopped downloading data.bin.")) << ::testing::PrintToString(log);
    EXPECT_EQ(server->body_bytes_sent(), index_size) << "no range was asked for";
    EXPECT_EQ(test::read_file(install / "data.bin"), version_one);
}

// An entry without a size: the index's size is what the build will write, and it must fit
// with the reserve left free before the first byte is asked for or copied.
TEST_F(ChunkUpdate, WithoutAStatedSizeTheIndexSizeMustFitBeforeTheBuild)
{
    install_old(version_one);
    serve(with_blocks_changed(version_one, {2000000}));
    entry.erase("size");
    DownloadLimits no_room;
    no_room.free_space_reserve = std::uint64_t{1} << 62;
    EXPECT_FALSE(download(quick_retries(), no_room));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("Not enough disk space for data.bin: 4 MB needed, ", 0), 0U) << log.back();
    EXPECT_FALSE(starts_with_any(log, "Updating ")) << ::testing::PrintToString(log);
    EXPECT_EQ(server->body_bytes_sent(), index_size) << "only the index travelled";
    EXPECT_EQ(test::read_file(install / "data.bin"), version_one);
}

// The install folder on a file system of 2 MiB of its own, as a player's small partition.
class ChunkUpdateOnASmallDisk : public ChunkUpdate {
protected:
    void SetUp() override
    {
        if (!small_disk_.skip_reason().empty())
            GTEST_SKIP() << small_disk_.skip_reason();
    }

private:
    test::MountedFolder small_disk_{install, "2m"};
};

// An index that lists the old copy's first chunk over and over claims a file far larger than
// the old one, every byte of it "reused": without a size stated, the build would fill the disk
// from local data alone. It is refused before a byte is written.
TEST_F(ChunkUpdateOnASmallDisk, AnIndexClaimingMoreThanTheDiskHoldsIsRefusedBeforeAByte)
{
    const std::string old_copy = version_one.substr(0, 512 * 1024);
    install_old(old_copy);
    const ChunkIndex old_index = *read_chunk_index(index_of(old_copy)).index;
    ChunkIndex claimed;
    claimed.parameters = old_index.parameters;
    for (int i = 0; i < 400; ++i) {
        ChunkRecord chunk = old_index.chunks.front();
        chunk.offset = claimed.file_size;
        claimed.file_size += chunk.length;
        claimed.chunks.push_back(chunk);
    }
    claimed.file_digest.fill(0x42);
    serve(old_copy, chunk_index_bytes(claimed));
    entry.erase("size");
    entry["sha256"] = hex_text(claimed.file_digest);
    const auto used_before = std::filesystem::space(install).available;
    EXPECT_FALSE(download());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("Not enough disk space for data.bin: ", 0), 0U) << ::testing::PrintToString(log);
    EXPECT_FALSE(starts_with_any(log, "Updating ")) << ::testing::PrintToString(log);
    EXPECT_EQ(std::filesystem::space(install).available, used_before) << "the disk is as it was";
    EXPECT_EQ(test::read_file(install / "data.bin"), old_copy);
}

}  // namespace
}  // namespace velmora
