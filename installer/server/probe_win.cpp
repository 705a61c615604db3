#include "installer/server/probe.h"

#include "installer/platform/windows_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

namespace velmora {

namespace {

class WinsockSession {
public:
    WinsockSession() { ok_ = WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
    ~WinsockSession()
    {
        if (ok_)
            WSACleanup();
    }
    bool ok() const { return ok_; }

private:
    WSADATA data_{};
    bool ok_ = false;
};

struct AddressListDeleter {
    void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};

class Socket {
public:
    explicit Socket(SOCKET s) : s_(s) {}
    ~Socket()
    {
        if (s_ != INVALID_SOCKET)
            closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

bool connects_within(const ADDRINFOW& address, std::chrono::milliseconds limit)
{
    Socket socket(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
    if (socket.get() == INVALID_SOCKET)
        return false;
    u_long non_blocking = 1;
    ioctlsocket(socket.get(), FIONBIO, &non_blocking);
    if (::connect(socket.get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0)
        return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return false;
    WSAPOLLFD waiting{socket.get(), POLLWRNORM, 0};
    if (WSAPoll(&waiting, 1, static_cast<INT>(limit.count())) <= 0)
        return false;
    int error = 0;
    int length = sizeof error;
    return getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0
           && error == 0 && (waiting.revents & POLLWRNORM) != 0;
}

}  // namespace

bool has_internet_connection(const std::string& host, std::uint16_t port, std::chrono::milliseconds attempt_limit)
{
    WinsockSession session;
    if (!session.ok())
        return false;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* raw = nullptr;
    if (GetAddrInfoW(widen(host).c_str(), std::to_wstring(port).c_str(), &hints, &raw) != 0)
        return false;
    std::unique_ptr<ADDRINFOW, AddressListDeleter> addresses(raw);
    for (const ADDRINFOW* address = addresses.get(); address != nullptr; address = address->ai_next) {
        if (connects_within(*address, attempt_limit))
            return true;
    }
    return false;
}

}  // namespace velmora
