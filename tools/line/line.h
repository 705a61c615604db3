#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace velmora::line {

struct LineOptions {
    std::string listen = "127.0.0.1:0";  ///< HOST:PORT the line takes connections on (port 0: a free one)
    std::string target;                  ///< HOST:PORT of the server behind the line
    std::chrono::microseconds round_trip{0};
    std::uint64_t bytes_per_second = 0;  ///< each direction's bandwidth; 0 has no cap
    /// The bytes one direction of one connection may hold before the line stops reading its
    /// source: about what a real connection's windows let be in flight, so that one connection
    /// over a long line without a cap is held back as a real one is.
    std::size_t queue_cap = 4 * 1024 * 1024;
};

/// A TCP line on this machine with a real line's round trip and bandwidth: every segment of
/// either direction arrives half the round trip after it was sent, in order; each direction's
/// bytes share one token bucket over all connections; a connection's handshake costs a round
/// trip; orderly ends and resets cross as segments do. One thread serves every connection.
class Line {
public:
    /// Starts taking connections; running() says whether it could.
    explicit Line(LineOptions options);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    bool running() const { return port_ > 0; }
    /// Why the line is not running (empty while it runs).
    const std::string& failure() const { return failure_; }
    int port() const { return port_; }
    /// The most bytes one direction of one connection has held so far.
    std::size_t largest_queue() const { return largest_queue_; }

    /// Closes every connection and joins the line's thread.
    void stop();

private:
    struct Loop;

    std::unique_ptr<Loop> loop_;
    std::thread thread_;
    int port_ = 0;
    std::string failure_;
    std::atomic<std::size_t> largest_queue_{0};
};

}  // namespace velmora::line
