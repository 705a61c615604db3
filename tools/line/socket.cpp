#include "tools/line/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::line {

void Fd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

std::optional<Address> resolve(const std::string& host_and_port)
{
    const auto colon = host_and_port.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == host_and_port.size())
        return std::nullopt;
    std::string host = host_and_port.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string port = host_and_port.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    Address address;
    address.length = found->ai_addrlen;
    std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    return address;
}

namespace {

void set_no_delay(const Fd& socket)
{
    if (socket) {
        // The line holds each segment itself; the kernel must not hold it longer (Nagle's rule
        // would add a delayed acknowledgement's 40 ms to small answers that a real line sends
        // at once, since the peers on either side set no delay themselves).
        const int yes = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
}

Fd stream_socket(const Address& address)
{
    // Non-blocking from the start: one thread serves every connection.
    Fd socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    set_no_delay(socket);
    return socket;
}

}  // namespace

Fd listen_on(const Address& address)
{
    Fd socket = stream_socket(address);
    const int yes = 1;
    if (!socket || ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0
        || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0
        || ::listen(socket.get(), SOMAXCONN) != 0)
        return Fd();
    return socket;
}

Fd accept_from(int listener)
{
    Fd socket(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    set_no_delay(socket);
    return socket;
}

int local_port(int socket)
{
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return 0;
    if (bound.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    if (bound.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
    return 0;
}

Fd start_connect(const Address& address)
{
    Fd socket = stream_socket(address);
    if (socket && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0
        && errno != EINPROGRESS)
        return Fd();
    return socket;
}

void reset_connection(Fd& socket)
{
    if (!socket)
        return;
    const linger abort{1, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    socket.reset();
}

}  // namespace velmora::line
