#pragma once

#include "tools/line/direction.h"
#include "tools/line/socket.h"
#include "tools/line/token_bucket.h"

#include <poll.h>

#include <vector>

namespace velmora::line {

/// The shape of the line every connection crosses.
struct Shape {
    TokenBucket::Clock::duration one_way{};  ///< half the round trip
    std::size_t queue_cap = 0;               ///< bytes one direction of a connection may hold
};

/// The two bandwidths of the line, one a direction, shared by all its connections.
struct Bandwidth {
    TokenBucket up;    ///< from the clients to the server
    TokenBucket down;  ///< from the server to the clients
};

/// One client's connection across the line: the client's socket, the socket to the server and
/// the two directions between them.
class Connection {
public:
    using Clock = TokenBucket::Clock;

    /// `server` is a connection under way (invalid when it could not start); `opened` is when the
    /// client's connection was taken.
    Connection(Fd client, Fd server, Clock::time_point opened, const Shape& shape);

    /// The events to wait for on the client's and the server's socket.
    void want(pollfd& client, pollfd& server) const;
    /// When the connection has something to do without an event (max: nothing).
    Clock::time_point next_due(const Bandwidth& bandwidth) const;
    /// Takes the sockets' events and moves what is due; false once the connection is over
    /// (both ends closed in order, or a reset delivered).
    bool step(short client_events, short server_events, Clock::time_point now, Bandwidth& bandwidth,
              std::vector<char>& scratch);
    /// The most bytes either direction has held, taken when they were just read.
    std::size_t peak_held() const { return peak_held_; }

private:
    /// The server could not be reached: the client learns it as a reset, a round trip after it
    /// connected, as from a real server that refuses.
    void refuse();

    Fd client_;
    Fd server_;
    bool connected_ = false;
    Clock::time_point opened_;
    Shape shape_;
    Direction up_;
    Direction down_;
    std::size_t peak_held_ = 0;
};

}  // namespace velmora::line
