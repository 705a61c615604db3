// The development server as a command: it must end promptly on Ctrl-C or a termination
// request, also while a client holds a connection open.
#include "tests/support/server_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

extern char** environ;

namespace velmora {
namespace {

struct StopCase {
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    int signal;
    bool idle_client;
};

class DevServerProcess : public ::testing::TestWithParam<StopCase> {};

// Reads the server's first line ("Serving … on https://127.0.0.1:PORT/") and returns the port.
int read_port(int fd)
{
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    const auto colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

TEST_P(DevServerProcess, StopsPromptlyOnASignal)
{
    test::TempDir release;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string root = release.path().string();
    const std::string cert = test::pki("server.pem").string();
    const std::string key = test::pki("server.key").string();
    std::vector<std::string> args = {VELMORA_DEV_SERVER_BINARY, "--root", root, "--cert", cert, "--key", key,
                                     "--host", "127.0.0.1", "--port", "0"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    const int port = read_port(out[0]);
    ::close(out[0]);
    ASSERT_GT(port, 0);

    int client = -1;
    if (GetParam().idle_client) {
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }

    ASSERT_EQ(::kill(pid, GetParam().signal), 0);
    // Generous for a busy machine; a server that hangs never gets there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the server did not stop";
    } else {
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    if (client >= 0)
        ::close(client);
}

INSTANTIATE_TEST_SUITE_P(Cases, DevServerProcess,
                         ::testing::Values(StopCase{"sigterm", SIGTERM, false}, StopCase{"sigint", SIGINT, false},
                                           StopCase{"sigterm_with_an_idle_client", SIGTERM, true}),
                         [](const auto& info) { return info.param.name; });

// Test scripts serve on fixed ports their builds name. A second server on a port already
// served must be refused outright: were both to listen, the kernel would hand each connection
// to either, and a client would meet the other server's certificate and release at random.
TEST(DevServerPort, ASecondServerOnAServedPortIsRefused)
{
    test::TempDir release;
    dev::DevServerOptions options;
    options.root = release.path();
    options.certificate = test::pki("server.pem").string();
    options.private_key = test::pki("server.key").string();
    options.host = "127.0.0.1";
    dev::DevServer first(options);
    ASSERT_TRUE(first.running());
    options.port = first.port();
    dev::DevServer second(options);
    EXPECT_FALSE(second.running());
    first.stop();
    // Once the first has stopped, the port is free again for a new run.
    dev::DevServer after(options);
    EXPECT_TRUE(after.running());
}

}  // namespace
}  // namespace velmora
