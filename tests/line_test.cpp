// The line for tests and benchmarks: its round trip, its bandwidth, and that bytes, orderly ends
// and resets cross it as they cross a real line.
#include "tests/support/temp_dir.h"
#include "tools/line/line.h"
#include "tools/line/settings.h"
#include "tools/line/socket.h"
#include "tools/line/token_bucket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using line::Fd;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// Every wait of these tests ends by this much, however loaded the machine.
constexpr auto patience = 30s;

int milliseconds_left(Clock::time_point deadline)
{
    return static_cast<int>(std::max<Clock::rep>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

bool wait_for(int fd, short events, Clock::time_point deadline)
{
    pollfd waiting{fd, events, 0};
    return ::poll(&waiting, 1, milliseconds_left(deadline)) == 1;
}

Fd listen_loopback()
{
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(socket.get(), 128), 0);
    return socket;
}

Fd connect_loopback(int port)
{
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return socket;
}

Fd accept_one(const Fd& listener)
{
    if (!wait_for(listener.get(), POLLIN, Clock::now() + patience))
        return Fd();
    return Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

void send_all(const Fd& socket, const std::string& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t sent = ::send(socket.get(), bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        ASSERT_GT(sent, 0) << std::strerror(errno);
        at += static_cast<std::size_t>(sent);
    }
}

/// How reading a socket ended.
enum class End { orderly, reset, waited_out };

/// Reads until the peer's end (or `length` bytes, when given).
std::pair<std::string, End> read_until_end(const Fd& socket, std::optional<std::size_t> length = std::nullopt)
{
    const auto deadline = Clock::now() + patience;
    std::string bytes;
    char buffer[65536];
    while (!length || bytes.size() < *length) {
        if (!wait_for(socket.get(), POLLIN, deadline))
            return {bytes, End::waited_out};
        const std::size_t want = length ? std::min(sizeof buffer, *length - bytes.size()) : sizeof buffer;
        const ssize_t got = ::recv(socket.get(), buffer, want, 0);
        if (got == 0)
            return {bytes, End::orderly};
        if (got < 0)
            return {bytes, errno == ECONNRESET ? End::reset : End::waited_out};
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return {bytes, End::waited_out};
}

std::string read_exactly(const Fd& socket, std::size_t length)
{
    return read_until_end(socket, length).first;
}

/// A server socket behind a line and a client before it, connected through it.
struct Crossing {
    explicit Crossing(line::LineOptions options = {})
    {
        options.target = "127.0.0.1:" + std::to_string(line::local_port(listener.get()));
        line = std::make_unique<line::Line>(options);
        EXPECT_TRUE(line->running()) << line->failure();
    }

    /// A new client connection through the line and the server's end of it.
    std::pair<Fd, Fd> connect()
    {
        Fd client = connect_loopback(line->port());
        return {std::move(client), accept_one(listener)};
    }

    Fd listener = listen_loopback();
    std::unique_ptr<line::Line> line;
};

line::LineOptions shaped(std::chrono::microseconds round_trip, std::uint64_t rate = 0, std::size_t cap = 4 << 20)
{
    line::LineOptions options;
    options.round_trip = round_trip;
    options.bytes_per_second = rate;
    options.queue_cap = cap;
    return options;
}

TEST(Line, EveryRoundTripTakesTheSetTimeAndAConnectionOneMore)
{
    for (const auto round_trip : {15ms, 60ms}) {
        SCOPED_TRACE(round_trip.count());
        Crossing crossing(shaped(round_trip));
        const auto connected = Clock::now();
        auto [client, server] = crossing.connect();
        for (int exchange = 0; exchange < 3; ++exchange) {
            const auto asked = Clock::now();
            send_all(client, "ping");
            ASSERT_EQ(read_exactly(server, 4), "ping");
            const auto arrived = Clock::now();
            send_all(server, "pong");
            ASSERT_EQ(read_exactly(client, 4), "pong");
            const auto answered = Clock::now();
            EXPECT_GE(arrived - asked, round_trip / 2);
            EXPECT_GE(answered - asked, round_trip);
            if (exchange == 0) {
                EXPECT_GE(answered - connected, 2 * round_trip) << "the handshake's round trip";
            }
        }
    }
}

/// Bytes sent both ways at once, in writes of many sizes.
struct IntactCase {
    friend void PrintTo(const IntactCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::chrono::microseconds round_trip;
    std::uint64_t rate;
    std::size_t cap;
};

class LineIntact : public ::testing::TestWithParam<IntactCase> {};

TEST_P(LineIntact, BytesArriveWholeAndInOrderBothWays)
{
    const IntactCase& row = GetParam();
    Crossing crossing(shaped(row.round_trip, row.rate, row.cap));
    auto [client, server] = crossing.connect();
    const std::string up = test::random_bytes(3 << 20, 1);
    const std::string down = test::random_bytes(3 << 20, 2);
    // Each side writes in steps of varying size from its own thread while this one reads both.
    const auto writer = [](const Fd& socket, const std::string& bytes) {
        return std::thread([&socket, &bytes] {
            std::size_t at = 0;
            for (std::size_t step = 1; at < bytes.size(); step = step * 7 % 100'003 + 1) {
                const std::size_t length = std::min(step, bytes.size() - at);
                send_all(socket, bytes.substr(at, length));
                at += length;
            }
            ::shutdown(socket.get(), SHUT_WR);
        });
    };
    std::thread up_writer = writer(client, up);
    std::thread down_writer = writer(server, down);
    std::string server_got;
    End server_end = End::waited_out;
    std::thread server_reader([&, &server = server] { std::tie(server_got, server_end) = read_until_end(server); });
    const auto [client_got, client_end] = read_until_end(client);
    server_reader.join();
    up_writer.join();
    down_writer.join();
    EXPECT_EQ(client_end, End::orderly);
    EXPECT_EQ(server_end, End::orderly);
    EXPECT_TRUE(client_got == down) << "the client got " << client_got.size() << " bytes";
    EXPECT_TRUE(server_got == up) << "the server got " << server_got.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Lines, LineIntact,
                         ::testing::Values(IntactCase{"plain", 0ms, 0, 4 << 20},
                                           IntactCase{"long_with_a_small_queue", 20ms, 0, 64 << 10},
                                           IntactCase{"capped", 4ms, 40'000'000, 64 << 10}),
                         [](const auto& info) { return std::string(info.param.name); });

/// One side ends its connection; the other must learn it, in order after the bytes before it.
struct EndCase {
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    bool client_ends;
    bool reset;
};

class LineEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(LineEnds, AnEndCrossesTheLineAfterTheBytesBeforeIt)
{
    const EndCase& row = GetParam();
    Crossing crossing(shaped(10ms));
    auto [client, server] = crossing.connect();
    Fd& ending = row.client_ends ? client : server;
    Fd& other = row.client_ends ? server : client;
    send_all(ending, "last words");
    ASSERT_EQ(read_exactly(other, 10), "last words");
    if (row.reset) {
        line::reset_connection(ending);
        EXPECT_EQ(read_until_end(other).second, End::reset);
        return;
    }
    send_all(ending, "and the end");
    ::shutdown(ending.get(), SHUT_WR);
    EXPECT_EQ(read_until_end(other), std::pair(std::string("and the end"), End::orderly));
    // Half closed: the other way still carries bytes, and then its own end.
    send_all(other, "an answer after the end");
    ::shutdown(other.get(), SHUT_WR);
    EXPECT_EQ(read_until_end(ending), std::pair(std::string("an answer after the end"), End::orderly));
}

INSTANTIATE_TEST_SUITE_P(Sides, LineEnds,
                         ::testing::Values(EndCase{"client_half_closes", true, false},
                                           EndCase{"server_half_closes", false, false},
                                           EndCase{"client_resets", true, true},
                                           EndCase{"server_resets", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Line, AServerThatRefusesResetsTheClient)
{
    Fd nobody = listen_loopback();
    const int port = line::local_port(nobody.get());
    nobody.reset();
    line::LineOptions options = shaped(10ms);
    options.target = "127.0.0.1:" + std::to_string(port);
    line::Line refused(options);
    ASSERT_TRUE(refused.running()) << refused.failure();
    Fd client = connect_loopback(refused.port());
    send_all(client, "anyone?");
    EXPECT_EQ(read_until_end(client).second, End::reset);
}

TEST(Line, SixtyFourConnectionsCrossAtOnce)
{
    Crossing crossing(shaped(20ms));
    std::vector<std::pair<Fd, Fd>> connections;
    for (int i = 0; i < 64; ++i)
        connections.push_back(crossing.connect());
    // The server's ends come in the order the line connected them, which need not be the
    // clients' order: each message names its connection.
    const auto message = [](int i, char way) { return std::to_string(i) + way + test::random_bytes(100'000, i); };
    for (int i = 0; i < 64; ++i) {
        send_all(connections[i].first, message(i, '>'));
        ::shutdown(connections[i].first.get(), SHUT_WR);
    }
    std::vector<std::string> upstream;
    for (auto& [client, server] : connections) {
        auto [bytes, end] = read_until_end(server);
        EXPECT_EQ(end, End::orderly);
        const int i = std::stoi(bytes);
        EXPECT_TRUE(bytes == message(i, '>')) << "connection " << i;
        send_all(server, message(i, '<'));
        server.reset();
        upstream.push_back(std::move(bytes));
    }
    EXPECT_EQ(upstream.size(), 64U);
    for (auto& [client, server] : connections) {
        auto [bytes, end] = read_until_end(client);
        EXPECT_EQ(end, End::orderly);
        EXPECT_TRUE(bytes == message(std::stoi(bytes), '<'));
    }
}

TEST(Line, TheRateCapHoldsOverEveryConnectionTogether)
{
    constexpr std::uint64_t rate = 2'000'000;
    constexpr std::size_t total = 4'000'000;
    for (const int count : {1, 4}) {
        SCOPED_TRACE(count);
        Crossing crossing(shaped(0ms, rate));
        std::vector<std::pair<Fd, Fd>> connections;
        for (int i = 0; i < count; ++i)
            connections.push_back(crossing.connect());
        const std::string share = test::random_bytes(total / count, 3);
        const auto start = Clock::now();
        for (auto& [client, server] : connections) {
            send_all(server, share);
            server.reset();
        }
        for (auto& [client, server] : connections)
            EXPECT_TRUE(read_until_end(client).first == share);
        const std::chrono::duration<double> took = Clock::now() - start;
        EXPECT_GE(took.count(), 0.9 * total / rate);
    }
}

TEST(Line, AFullQueueStopsReadingItsSource)
{
    constexpr std::size_t cap = 256 << 10;
    Crossing crossing(shaped(0ms, 0, cap));
    auto [client, server] = crossing.connect();
    const std::string flood = test::random_bytes(32 << 20, 4);
    std::thread sender([&client = client, &flood] {
        send_all(client, flood);
        ::shutdown(client.get(), SHUT_WR);
    });
    // While the server reads nothing, the line fills its queue and must stop there.
    const auto deadline = Clock::now() + patience;
    while (crossing.line->largest_queue() < cap && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_GE(crossing.line->largest_queue(), cap - (64 << 10));
    const auto [got, end] = read_until_end(server);
    sender.join();
    EXPECT_TRUE(got == flood);
    EXPECT_LE(crossing.line->largest_queue(), cap + (64 << 10));
}

TEST(TokenBucket, BytesLeaveAtOnceAfterAQuietSpellAndThenAtTheRate)
{
    const auto t0 = Clock::time_point() + 1h;
    line::TokenBucket bucket(1000, 500);  // 1,000 bytes a second, 500 saved up at most
    EXPECT_EQ(bucket.reserve(2000, t0), t0) << "the first bytes wait for nothing";
    EXPECT_EQ(bucket.reserve(100, t0), t0 + 1500ms) << "the next wait for the first, less the full bucket's 500";
    EXPECT_EQ(bucket.ready_at(), t0 + 1600ms);
    // Ten quiet seconds save no more than the depth: 500 of these 1,500 bytes are paid for.
    EXPECT_EQ(bucket.reserve(1500, t0 + 12s), t0 + 12s);
    EXPECT_EQ(bucket.ready_at(), t0 + 13s);
    line::TokenBucket unlimited(0, 500);
    unlimited.take(1'000'000'000, t0);
    EXPECT_LE(unlimited.ready_at(), t0);
}

struct DurationCase {
    const char* text;
    std::optional<std::chrono::microseconds> read;
};

TEST(LineSettings, ReadsTimesAndRatesAsWritten)
{
    for (const DurationCase& row : {DurationCase{"50ms", 50ms}, DurationCase{"0.2s", 200ms}, DurationCase{"800us", 800us},
                                    DurationCase{"20", 20ms}, DurationCase{"0", 0ms}, DurationCase{"5m", std::nullopt},
                                    DurationCase{"-1ms", std::nullopt}, DurationCase{"", std::nullopt},
                                    DurationCase{"1.2.3ms", std::nullopt}})
        EXPECT_EQ(line::parse_duration(row.text), row.read) << row.text;
    const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> rates{
        {"100mbit", 12'500'000}, {"100Mbit", 12'500'000}, {"512kbit", 64'000}, {"12.5MB", 12'500'000},
        {"200kB", 200'000},      {"1MiB", 1'048'576},     {"4096", 4096},      {"unlimited", 0},
        {"10mb", std::nullopt},  {"fast", std::nullopt},  {"", std::nullopt}};
    for (const auto& [text, read] : rates)
        EXPECT_EQ(line::parse_rate(text), read) << text;
}

}  // namespace
}  // namespace velmora
