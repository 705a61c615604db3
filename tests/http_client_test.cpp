// A kept connection that the server ends: whether the client's next request survives the
// server closing it while idle, or just as the request goes out on it.
#include "installer/server/http_client.h"
#include "tests/support/server_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {
namespace {

/// A socket descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

/// What the relay does with a connection the next time the client sends on it.
enum class OnRequest {
    pass,   ///< forwards it to the server
    reset,  ///< drops the request and resets the connection (a server closing with unread input)
    close,  ///< drops the request and closes the connection in order
};

/// A TCP relay on loopback between the client and the development server, one connection
/// at a time, that can end a connection the way a server that drops idle connections does.
class Relay {
public:
    explicit Relay(int server_port) : server_port_(server_port)
    {
        listener_.reset(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address = loopback(0);
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_.get(), 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay()
    {
        quit_ = true;
        thread_.join();
    }

    int port() const { return port_; }

    /// What happens to the next request that reaches the relay.
    void on_next_request(OnRequest action)
    {
        std::lock_guard lock(mutex_);
        next_ = action;
    }

    /// Ends the current connection as a server does when its idle time is up, and waits
    /// (up to `limit`) until the relay has done so.
    bool close_idle_connection(std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        close_idle_ = true;
        return changed_.wait_for(lock, limit, [this] { return !close_idle_; });
    }

    int connections() const { return connections_; }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    static void reset(Fd& fd)
    {
        const linger abort{1, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        fd.reset();
    }

    static bool forward(int from, int to)
    {
        char buffer[16384];
        const ssize_t count = ::recv(from, buffer, sizeof buffer, 0);
        return count > 0 && ::send(to, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL) == count;
    }

    void run()
    {
        Fd client;
        Fd upstream;
        while (!quit_) {
            {
                std::lock_guard lock(mutex_);
                if (close_idle_) {
                    client.reset();
                    upstream.reset();
                    close_idle_ = false;
                    changed_.notify_all();
                }
            }
            pollfd watched[3] = {{listener_.get(), POLLIN, 0}, {client.get(), POLLIN, 0}, {upstream.get(), POLLIN, 0}};
            if (::poll(watched, 3, 20) <= 0)
                continue;
            if (watched[0].revents & POLLIN) {
                // A new connection replaces the one before, as the client has given that up.
                client.reset(::accept(listener_.get(), nullptr, nullptr));
                upstream.reset(::socket(AF_INET, SOCK_STREAM, 0));
                const sockaddr_in server = loopback(server_port_);
                if (::connect(upstream.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
                    client.reset();
                ++connections_;
                continue;
            }
            if (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                OnRequest action = OnRequest::pass;
                {
                    std::lock_guard lock(mutex_);
                    std::swap(action, next_);
                }
                if (action == OnRequest::reset) {
                    reset(client);
                    upstream.reset();
                } else if (action == OnRequest::close) {
                    client.reset();
                    upstream.reset();
                } else if (!forward(client.get(), upstream.get())) {
                    client.reset();
                    upstream.reset();
                }
                continue;
            }
            if ((watched[2].revents & (POLLIN | POLLHUP | POLLERR)) && !forward(upstream.get(), client.get())) {
                client.reset();
                upstream.reset();
            }
        }
    }

    int server_port_;
    int port_ = 0;
    Fd listener_;
    std::atomic<bool> quit_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    OnRequest next_ = OnRequest::pass;
    bool close_idle_ = false;
    std::thread thread_;
};

struct KeptConnectionCase {
    friend void PrintTo(const KeptConnectionCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    bool closed_while_idle;
    OnRequest on_second_request;
};

class KeptConnection : public test::ServerTest, public ::testing::WithParamInterface<KeptConnectionCase> {
protected:
    TransferResult get(HttpClient& client, const Relay& relay, std::string& body) const
    {
        body.clear();
        return client.get("https://127.0.0.1:" + std::to_string(relay.port()) + "/document.json",
                          [&](std::string_view chunk) {
                              body.append(chunk);
                              return true;
                          });
    }
};

TEST_P(KeptConnection, EndedByTheServerDoesNotFailTheNextRequest)
{
    publish("document.json", R"({"files": {}})");
    Relay relay(server->port());
    HttpClient client(test::test_trust());
    std::string body;
    ASSERT_TRUE(get(client, relay, body).ok());
    ASSERT_EQ(relay.connections(), 1);

    if (GetParam().closed_while_idle) {
        ASSERT_TRUE(relay.close_idle_connection(std::chrono::seconds(10)));
    }
    relay.on_next_request(GetParam().on_second_request);
    const TransferResult second = get(client, relay, body);

    EXPECT_TRUE(second.ok()) << second.reason;
    EXPECT_EQ(second.http_status, 200);
    EXPECT_EQ(body, R"({"files": {}})");
    EXPECT_EQ(relay.connections(), 2);
    EXPECT_EQ(client.connections_opened(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptConnection,
    ::testing::Values(KeptConnectionCase{"closed_while_idle", true, OnRequest::pass},
                      KeptConnectionCase{"reset_as_the_request_arrives", false, OnRequest::reset},
                      KeptConnectionCase{"closed_as_the_request_arrives", false, OnRequest::close}),
    [](const auto& info) { return std::string(info.param.name); });

class NewConnection : public test::ServerTest {};

TEST_F(NewConnection, AFailedRequestIsNotSentAgain)
{
    publish("document.json", "{}");
    Relay relay(server->port());
    relay.on_next_request(OnRequest::reset);
    HttpClient client(test::test_trust());

    const TransferResult result =
        client.get("https://127.0.0.1:" + std::to_string(relay.port()) + "/document.json",
                   [](std::string_view) { return true; });

    EXPECT_EQ(result.status, TransferStatus::connection_failure);
    EXPECT_EQ(relay.connections(), 1);
}

TEST(ConnectionAttempt, GivesUpAfterTheConnectTimeoutAsATransientFailure)
{
    // A listener whose queue is full drops every further handshake, as a host behind a bad
    // link does: without a connect timeout the client would wait libcurl's 300 s.
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<std::unique_ptr<Fd>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<Fd>(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)));
        ::connect(fillers.back()->get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

    HttpClient client(test::test_trust(), ClientLimits{std::chrono::seconds(1), std::chrono::seconds(30)});
    const auto started = std::chrono::steady_clock::now();
    const TransferResult result = client.get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/doc",
                                             [](std::string_view) { return true; });
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(result.status, TransferStatus::connection_failure) << result.reason;
    EXPECT_TRUE(result.transient) << result.reason;
    EXPECT_LT(took, std::chrono::seconds(15));
}

}  // namespace
}  // namespace velmora
