// What an installer asks of a server for chunk updates: one bounded range at a time, answered
// with exactly those bytes or not used; and a file's chunk index, pinned by its entry.
#include "installer/engine/chunk_source.h"
#include "tests/support/server_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>


namespace velmora {
namespace {

// Answers with `body` sent chunked, so that the server library applies no range of its own.
void send_chunked(httplib::Response& response, std::string body)
{
    response.set_chunked_content_provider("application/octet-stream",
                                          [body = std::move(body)](std::size_t offset, httplib::DataSink& sink) {
        if (offset < body.size())
            return sink.write(body.data() + offset, body.size() - offset);
        sink.done();
        return true;
    });
}

class BoundedRanges : public test::ServerTest {
protected:
    BoundedRanges() { publish("files/data.bin", data); }

    // The piece as received, or none when the transfer did not deliver it.
    std::pair<TransferResult, std::string> fetch(std::uint64_t offset, std::uint64_t length, const std::string& path = "files/data.bin")
    {
        HttpClient client(test::test_trust());
        std::string received;
        const TransferResult result = client.get(url(path), [&](std::string_view piece) {
            received.append(piece);
            return true;
        }, BytesRange{offset, length});
        return {result, received};
    }

    const std::string data = test::random_bytes(300000, 1);
};

TEST_F(BoundedRanges, DeliverExactlyTheBytesAskedFor)
{
    for (const auto& [offset, length] : {std::pair<std::uint64_t, std::uint64_t>{0, 1000}, {1234, 65536}, {299999, 1},
                                         {250000, 50000}}) {
        const auto [result, received] = fetch(offset, length);
        ASSERT_TRUE(result.ok()) << result.reason;
        EXPECT_EQ(result.http_status, 206);
        EXPECT_TRUE(result.continued);
        EXPECT_EQ(received, data.substr(offset, length)) << "bytes from " << offset;
    }
    // One range per request, never a list of them.
    EXPECT_EQ(server->body_bytes_sent(), 1000U + 65536U + 1U + 50000U);
}

TEST_F(BoundedRanges, AServerThatIgnoresThemDeliversNothing)
{
    server.reset();
    dev::DevServerOptions options;
    options.root = release.path();
    options.certificate = test::pki("server.pem");
    options.private_key = test::pki("server.key");
    options.ignore_ranges = true;
    server = std::make_unique<dev::DevServer>(options);
    ASSERT_TRUE(server->running());
    const auto [result, received] = fetch(1000, 1000);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.restarted);
    EXPECT_FALSE(result.continued);
    EXPECT_TRUE(received.empty());
}

struct WrongAnswer {
    friend void PrintTo(const WrongAnswer& c, std::ostream* os) { *os << c.name; }
    std::string name;
    int status;
    std::string content_range;
    std::string body;
    bool later;  ///< a "later" answer: not a refusal of ranges
};

class WrongRangeAnswers : public BoundedRanges, public ::testing::WithParamInterface<WrongAnswer> {};

TEST_P(WrongRangeAnswers, DeliverNothing)
{
    const WrongAnswer& c = GetParam();
    server->route("/files/odd.bin", [c](const httplib::Request&, httplib::Response& response) {
        response.status = c.status;
        if (!c.content_range.empty())
            response.set_header("Content-Range", c.content_range);
        send_chunked(response, c.body);
    });
    const auto [result, received] = fetch(100, 10, "files/odd.bin");
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.continued);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(result.range_refused, !c.later);
}

INSTANTIATE_TEST_SUITE_P(
    BoundedRanges, WrongRangeAnswers,
    ::testing::Values(WrongAnswer{"another_start", 206, "bytes 101-110/1000", "0123456789", false},
                      WrongAnswer{"the_rest_instead", 206, "bytes 100-999/1000", std::string(900, 'x'), false},
                      WrongAnswer{"no_content_range", 206, "", "0123456789", false},
                      WrongAnswer{"unknown_length", 206, "bytes 100-109/*", "0123456789", false},
                      WrongAnswer{"not_satisfiable", 416, "bytes */50", "", false},
                      WrongAnswer{"busy", 503, "", "busy", true}),
    [](const auto& info) { return info.param.name; });

TEST_F(BoundedRanges, AShortBodyIsBrokenNotDelivered)
{
    server->route("/files/short.bin", [](const httplib::Request&, httplib::Response& response) {
        response.status = 206;
        response.set_header("Content-Range", "bytes 100-109/1000");
        send_chunked(response, "01234");
    });
    const auto [result, received] = fetch(100, 10, "files/short.bin");
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.status, TransferStatus::broken_body);
    EXPECT_TRUE(result.transient);
}

struct SourceCase {
    friend void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    Json chunks;
    std::string problem_part;  ///< empty: the source is read
};

class ChunkSources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ChunkSources, AreReadOrRefusedByTheRules)
{
    const SourceCase& c = GetParam();
    Json manifest;
    manifest["linux"]["files"]["a"] = Json{{"url", "https://h/a"}, {"chunks", c.chunks}};
    const Document document(manifest);
    const ChunkSourceRead read = chunk_source(document.files("linux")->find("a"));
    if (c.problem_part.empty()) {
        ASSERT_TRUE(read.source) << read.problem;
        EXPECT_EQ(read.source->url, "https://h/a.chunks");
        EXPECT_EQ(read.source->size, 116U);
        return;
    }
    EXPECT_FALSE(read.source);
    EXPECT_NE(read.problem.find(c.problem_part), std::string::npos) << read.problem;
}

const std::string digest_text(64, 'a');

INSTANTIATE_TEST_SUITE_P(
    ChunkSources, ChunkSources,
    ::testing::Values(
        SourceCase{"complete", Json{{"url", "https://h/a.chunks"}, {"sha256", digest_text}, {"size", 116}}, ""},
        SourceCase{"upper_case_digest", Json{{"url", "https://h/a.chunks"}, {"sha256", std::string(64, 'A')},
                                             {"size", 116}}, ""},
        SourceCase{"not_an_object", Json("https://h/a.chunks"), "not an object"},
        SourceCase{"null", Json(nullptr), "not an object"},
        SourceCase{"no_url", Json{{"sha256", digest_text}, {"size", 116}}, "\"url\""},
        SourceCase{"plain_http", Json{{"url", "http://h/a.chunks"}, {"sha256", digest_text}, {"size", 116}}, "\"url\""},
        SourceCase{"short_digest", Json{{"url", "https://h/a"}, {"sha256", "abc"}, {"size", 116}}, "\"sha256\""},
        SourceCase{"digest_not_hex", Json{{"url", "https://h/a"}, {"sha256", std::string(64, 'g')}, {"size", 116}},
                   "\"sha256\""},
        SourceCase{"no_size", Json{{"url", "https://h/a"}, {"sha256", digest_text}}, "\"size\""},
        SourceCase{"negative_size", Json{{"url", "https://h/a"}, {"sha256", digest_text}, {"size", -1}}, "\"size\""},
        SourceCase{"size_as_text", Json{{"url", "https://h/a"}, {"sha256", digest_text}, {"size", "116"}}, "\"size\""},
        SourceCase{"size_past_the_limit",
                   Json{{"url", "https://h/a"}, {"sha256", digest_text}, {"size", max_chunk_index_size + 1}}, "\"size\""}),
    [](const auto& info) { return info.param.name; });

TEST(ChunkSources, AnEntryWithoutChunksHasNoSourceAndNoProblem)
{
    Json manifest;
    manifest["linux"]["files"]["a"] = Json{{"url", "https://h/a"}};
    const Document document(manifest);
    const ChunkSourceRead read = chunk_source(document.files("linux")->find("a"));
    EXPECT_FALSE(read.source);
    EXPECT_TRUE(read.problem.empty());
}

class IndexFetch : public test::ServerTest {
protected:
    ChunkIndex index() const
    {
        ChunkIndex made;
        made.parameters = default_chunk_parameters;
        made.file_size = 100000;
        made.file_digest = sha256_bytes("file");
        made.chunks = {ChunkRecord{0, 60000, sha256_bytes("a")}, ChunkRecord{60000, 40000, sha256_bytes("b")}};
        return made;
    }

    ChunkIndexFetch fetch(const std::string& served, const ChunkSource& source) const
    {
        publish("chunks/a.chunks", served);
        HttpClient client(test::test_trust());
        return fetch_chunk_index(client, source);
    }

    ChunkSource source_of(const std::string& bytes) const
    {
        return ChunkSource{url("chunks/a.chunks"), sha256_bytes(bytes), bytes.size()};
    }
};

TEST_F(IndexFetch, AnIndexAsItsEntryPinsItIsRead)
{
    const std::string bytes = chunk_index_bytes(index());
    const ChunkIndexFetch fetched = fetch(bytes, source_of(bytes));
    ASSERT_TRUE(fetched.index) << fetched.problem;
    EXPECT_EQ(fetched.index->chunks, index().chunks);
    EXPECT_FALSE(index_mismatch(*fetched.index, 100000, hex_text(sha256_bytes("file"))));
    EXPECT_TRUE(index_mismatch(*fetched.index, 100001, hex_text(sha256_bytes("file"))));
    EXPECT_TRUE(index_mismatch(*fetched.index, 100000, hex_text(sha256_bytes("other"))));
    EXPECT_TRUE(index_mismatch(*fetched.index, std::nullopt, "not a digest"));
}

TEST_F(IndexFetch, AnythingElseIsRefusedWithItsReason)
{
    const std::string bytes = chunk_index_bytes(index());
    ChunkSource other_digest = source_of(bytes);
    other_digest.sha256 = sha256_bytes("other");
    EXPECT_NE(fetch(bytes, other_digest).problem.find("SHA-256"), std::string::npos);

    ChunkSource shorter = source_of(bytes);
    shorter.size -= 1;
    EXPECT_NE(fetch(bytes, shorter).problem.find("longer than its stated"), std::string::npos);

    ChunkSource longer = source_of(bytes);
    longer.size += 1;
    EXPECT_NE(fetch(bytes, longer).problem.find("its entry states"), std::string::npos);

    // Pinned, but no index: the publisher's own mistake is still refused.
    const std::string garbage = "VLMCHNK1" + std::string(100, '\x01');
    EXPECT_NE(fetch(garbage, source_of(garbage)).problem.find("cannot be read"), std::string::npos);

    ChunkSource missing = source_of(bytes);
    missing.url = url("chunks/none.chunks");
    EXPECT_NE(fetch(bytes, missing).problem.find("HTTP 404"), std::string::npos);
}

}  // namespace
}  // namespace velmora
