#include "installer/server/probe.h"
#include "tests/support/server_fixture.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(Probe, ConnectsToAListener)
{
    test::TempDir root;
    auto server = test::start_server(root.path());
    EXPECT_TRUE(has_internet_connection("127.0.0.1", static_cast<std::uint16_t>(server->port())));
    EXPECT_TRUE(has_internet_connection("localhost", static_cast<std::uint16_t>(server->port())));
    // The probe sends nothing, so the server sees no request.
    EXPECT_TRUE(server->requested_paths().empty());
}

TEST(Probe, ARefusedPortIsOffline)
{
    EXPECT_FALSE(has_internet_connection("127.0.0.1", static_cast<std::uint16_t>(test::closed_port())));
}

TEST(Probe, AnUnresolvableNameIsOffline)
{
    EXPECT_FALSE(has_internet_connection("no-such-host.invalid", 443));
}

TEST(Probe, AnAttemptThatNeverCompletesEndsAtTheLimit)
{
    // A listener with a full backlog leaves further connection attempts unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const auto port = ntohs(address.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }

    const auto start = std::chrono::steady_clock::now();
    const bool online = has_internet_connection("127.0.0.1", port, 300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(online);
    EXPECT_GE(elapsed, 250ms);
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

}  // namespace
}  // namespace velmora
