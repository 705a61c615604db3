#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

/// A small HTTP CONNECT proxy on 127.0.0.1, as offices and schools put between players and the
/// internet: it opens a tunnel to the host and port each CONNECT names and passes bytes both
/// ways. It only ever connects to loopback addresses.
class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::uint16_t port() const { return port_; }
    /// The "host:port" of every CONNECT so far.
    std::vector<std::string> tunnels() const;

private:
    void serve();
    void tunnel(int client);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> tunnels_threads_;
    mutable std::mutex mutex_;
    std::vector<std::string> tunnels_;
};

}  // namespace velmora::test
