#include "tests/support/server_fixture.h"

#include "installer/server/retry_policy.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {

namespace {

// Every test program that talks to a server links this file: its retries wait no real time.
// The planned waits are checked where they matter, through a policy that records them.
const bool retries_wait_no_real_time = [] {
    set_default_retry_delay_scale(0.0);
    return true;
}();

}  // namespace

std::filesystem::path pki(const std::string& name)
{
    return std::filesystem::path(VELMORA_TEST_PKI_DIR) / name;
}

std::shared_ptr<const TrustStore> test_trust()
{
    static const auto trust = TrustStore::from_file(pki("ca.pem").string());
    return trust;
}

std::unique_ptr<dev::DevServer> start_server(const std::filesystem::path& root, const std::string& certificate)
{
    dev::DevServerOptions options;
    options.root = root;
    options.certificate = pki(certificate + ".pem");
    options.private_key = pki(certificate + ".key");
    return std::make_unique<dev::DevServer>(options);
}

ServerTest::ServerTest() : install(install_root / "velmora"), server(start_server(release.path()))
{
}

ServerSettings ServerTest::settings() const
{
    return ServerSettings{"127.0.0.1", static_cast<std::uint16_t>(server->port()), test_trust()};
}

State ServerTest::state(const std::string& profile) const
{
    State result;
    result.version = Profile{profile};
    result.server = settings();
    result.download_path = install;
    result.updater = default_updater(result.version);
    return result;
}

std::string ServerTest::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(server->port()) + "/" + path;
}

void ServerTest::publish(const std::string& path, const std::string& content) const
{
    write_file(release / path, content);
}

int closed_port()
{
    // Bind and close: the port is free and, for the moment, nobody listens on it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace velmora::test
