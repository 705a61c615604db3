#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace velmora::line {

/// One file descriptor, closed when its owner goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

/// A socket address resolved once, so that every connection reaches the same place.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

/// "HOST:PORT" or "[V6]:PORT", numeric or a name the resolver knows; nothing when it names no
/// address.
std::optional<Address> resolve(const std::string& host_and_port);

/// A non-blocking listening socket on `address` (port 0 picks a free one).
Fd listen_on(const Address& address);
/// The next connection waiting on `listener`, non-blocking; invalid when none waits.
Fd accept_from(int listener);
/// The port a socket is bound to locally.
int local_port(int socket);
/// A non-blocking socket whose connection to `address` is under way; invalid when it could not
/// even start.
Fd start_connect(const Address& address);
/// Closes `socket` with a reset instead of an orderly end, as a peer that gives up does.
void reset_connection(Fd& socket);

}  // namespace velmora::line
