#include "tests/support/connect_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace velmora::test {

namespace {

bool send_all(int socket, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

int connect_loopback(const std::string& host, const std::string& port)
{
    if (host != "127.0.0.1" && host != "localhost" && host != "::1" && host != "[::1]")
        return -1;  // a test proxy never reaches past this machine
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string name = host == "[::1]" ? "::1" : host;
    if (::getaddrinfo(name.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int upstream = -1;
    for (addrinfo* at = found; at != nullptr && upstream < 0; at = at->ai_next) {
        upstream = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
        if (upstream >= 0 && ::connect(upstream, at->ai_addr, at->ai_addrlen) != 0) {
            ::close(upstream);
            upstream = -1;
        }
    }
    ::freeaddrinfo(found);
    return upstream;
}

}  // namespace

ConnectProxy::ConnectProxy()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ConnectProxy::~ConnectProxy()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    for (std::thread& tunnel : tunnels_threads_)
        tunnel.join();
    if (listener_ >= 0)
        ::close(listener_);
}

std::vector<std::string> ConnectProxy::tunnels() const
{
    std::lock_guard lock(mutex_);
    return tunnels_;
}

void ConnectProxy::serve()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client >= 0)
            tunnels_threads_.emplace_back([this, client] { tunnel(client); });
    }
}

void ConnectProxy::tunnel(int client)
{
    // The request head, up to its blank line.
    // Waited for in short steps, so that a client that says nothing cannot hold the proxy up.
    std::string head;
    char byte = 0;
    while (!stopping_ && head.size() < 8192 && !head.ends_with("\r\n\r\n")) {
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, 50) <= 0)
            continue;
        if (::recv(client, &byte, 1, 0) != 1)
            break;
        head.push_back(byte);
    }
    int upstream = -1;
    if (head.starts_with("CONNECT ")) {
        const std::string target = head.substr(8, head.find(' ', 8) - 8);
        const auto colon = target.rfind(':');
        {
            std::lock_guard lock(mutex_);
            tunnels_.push_back(target);
        }
        if (colon != std::string::npos)
            upstream = connect_loopback(target.substr(0, colon), target.substr(colon + 1));
    }
    const std::string answer = upstream >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    if (upstream >= 0 && send_all(client, answer.data(), answer.size())) {
        pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        char buffer[16384];
        bool open = true;
        while (open && !stopping_) {
            if (::poll(ends, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2 && open; ++i) {
                if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                const ssize_t got = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
                open = got > 0 && send_all(ends[1 - i].fd, buffer, static_cast<std::size_t>(got));
            }
        }
    } else {
        send_all(client, answer.data(), answer.size());
    }
    if (upstream >= 0)
        ::close(upstream);
    ::close(client);
}

}  // namespace velmora::test
