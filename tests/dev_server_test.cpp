// The development server as a line between players and a production server shows it: kept
// connections, and a rate shared by every answer with no wait of its own before the first bytes.
#include "tests/support/server_fixture.h"
#include "tools/line/line.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// One libcurl handle, so that its requests may reuse a connection as the installer's do.
class Fetcher {
public:
    Fetcher()
    {
        curl_easy_setopt(curl_.get(), CURLOPT_CAINFO, test::pki("ca.pem").c_str());
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, &Fetcher::take);
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(curl_.get(), CURLOPT_TIMEOUT, 60L);
    }

    struct Answer {
        long status = 0;
        std::string body;
        long local_port = 0;
        long new_connections = 0;
    };

    /// GET `url`, of `range` ("first-last") when one is given.
    Answer get(const std::string& url, const std::string& range = "")
    {
        body_.clear();
        curl_easy_setopt(curl_.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_.get(), CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
        Answer answer;
        if (curl_easy_perform(curl_.get()) != CURLE_OK)
            return answer;
        curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &answer.status);
        curl_easy_getinfo(curl_.get(), CURLINFO_LOCAL_PORT, &answer.local_port);
        curl_easy_getinfo(curl_.get(), CURLINFO_NUM_CONNECTS, &answer.new_connections);
        answer.body = body_;
        return answer;
    }

private:
    static std::size_t take(char* data, std::size_t size, std::size_t count, void* body)
    {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_{curl_easy_init(), &curl_easy_cleanup};
    std::string body_;
};

class DevServerConnections : public test::ServerTest {};

TEST_F(DevServerConnections, ManyRequestsReuseOneConnection)
{
    const std::string data = test::random_bytes(20'000, 5);
    publish("data.bin", data);
    publish("manifest.json", "{}");
    Fetcher fetcher;
    const auto first = fetcher.get(url("manifest.json"));
    ASSERT_EQ(first.status, 200);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const auto answer = i % 2 == 0 ? fetcher.get(url("data.bin"), std::to_string(i * 100) + "-" + std::to_string(i * 100 + 99))
                                        : fetcher.get(url("data.bin"));
        EXPECT_EQ(answer.body, i % 2 == 0 ? data.substr(i * 100, 100) : data);
        EXPECT_EQ(answer.new_connections, 0);
        EXPECT_EQ(answer.local_port, first.local_port);
    }
}

/// A rate-limited server's answers, fetched one way or another; together they must take at
/// least their bytes' time at the rate.
struct RateCase {
    friend void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    int connections;
    int ranges_per_connection;  ///< 0: the whole file once
};

class DevServerRate : public test::ServerTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(DevServerRate, HoldsOverEveryAnswerTogether)
{
    constexpr std::size_t rate = 500'000;
    const RateCase& row = GetParam();
    const int port = server->port();
    server.reset();
    dev::DevServerOptions options;
    options.root = release.path();
    options.certificate = test::pki("server.pem");
    options.private_key = test::pki("server.key");
    options.port = port;
    options.bytes_per_second = rate;
    server = std::make_unique<dev::DevServer>(options);
    ASSERT_TRUE(server->running());
    const std::string data = test::random_bytes(300'000, 6);
    publish("data.bin", data);

    const auto start = Clock::now();
    std::vector<std::thread> clients;
    std::vector<std::string> received(row.connections);
    for (int c = 0; c < row.connections; ++c) {
        clients.emplace_back([&, c] {
            Fetcher fetcher;
            if (row.ranges_per_connection == 0) {
                received[c] = fetcher.get(url("data.bin")).body;
                return;
            }
            const std::size_t length = data.size() / row.connections / row.ranges_per_connection;
            for (int r = 0; r < row.ranges_per_connection; ++r) {
                const std::size_t first = (c * row.ranges_per_connection + r) * length;
                received[c] += fetcher.get(url("data.bin"), std::to_string(first) + "-" + std::to_string(first + length - 1)).body;
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    const std::chrono::duration<double> took = Clock::now() - start;
    std::string all;
    for (const std::string& part : received)
        all += part;
    EXPECT_TRUE(all == data) << all.size() << " bytes";
    EXPECT_GE(took.count(), 0.9 * static_cast<double>(data.size()) / rate);
}

INSTANTIATE_TEST_SUITE_P(Fetches, DevServerRate,
                         ::testing::Values(RateCase{"one_whole_file", 1, 0}, RateCase{"six_ranges_in_turn", 1, 6},
                                           RateCase{"three_connections_at_once", 3, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DevServerConnections, ALineInFrontAddsItsRoundTrips)
{
    const std::string data = test::random_bytes(50'000, 7);
    publish("data.bin", data);
    line::LineOptions options;
    options.target = "127.0.0.1:" + std::to_string(server->port());
    options.round_trip = 40ms;
    line::Line line(options);
    ASSERT_TRUE(line.running()) << line.failure();
    const std::string through = "https://127.0.0.1:" + std::to_string(line.port()) + "/data.bin";
    Fetcher fetcher;
    auto start = Clock::now();
    EXPECT_TRUE(fetcher.get(through).body == data);
    // The connection's handshake, TLS's and the request's.
    EXPECT_GE(Clock::now() - start, 3 * options.round_trip);
    start = Clock::now();
    EXPECT_TRUE(fetcher.get(through, "100-199").body == data.substr(100, 100));
    EXPECT_GE(Clock::now() - start, options.round_trip);
}

}  // namespace
}  // namespace velmora
