#pragma once

#include "tools/line/token_bucket.h"

#include <cstddef>
#include <deque>
#include <vector>

namespace velmora::line {

/// What crosses one direction of one connection: every segment read from the source waits in
/// order until it is due, then leaves for the destination as the direction's bandwidth allows.
/// The queue takes no more from the source once it holds `cap` bytes, so that a destination
/// that reads slowly slows its source down instead of filling the memory.
class Direction {
public:
    using Clock = TokenBucket::Clock;

    /// What a delivery met.
    enum class Delivery {
        fine,         ///< sent what was due and allowed, or waits
        destination_gone,  ///< the destination refused the bytes: it closed or was reset
        reset_due,    ///< the source was reset, and that reset is now due at the destination
    };

    explicit Direction(std::size_t cap) : cap_(cap) {}

    /// True while the source may still send and the queue has room.
    bool wants_input() const { return source_open_ && held_ < cap_; }
    /// True when the last delivery found the destination full.
    bool blocked() const { return blocked_; }
    /// True once the source's orderly end has reached the destination.
    bool ended() const { return ended_; }
    /// Bytes held now, with a small cost per segment so that a flood of tiny segments counts.
    std::size_t held() const { return held_; }

    /// Reads what `source` has, up to the cap, each segment due at `due`; an orderly end or a
    /// reset of the source is queued like a segment.
    void read(int source, Clock::time_point due, std::vector<char>& scratch);
    /// Sends what is due at `now` to `destination`, within what `bucket` allows.
    Delivery deliver(int destination, Clock::time_point now, TokenBucket& bucket);
    /// When there is something to do next without an event on the sockets (max: nothing).
    Clock::time_point next_due(const TokenBucket& bucket) const;
    /// Queues a reset of the destination after what is queued already.
    void queue_reset(Clock::time_point due);
    /// Forgets what is queued and reads no more: the destination is gone.
    void drop();

private:
    struct Segment {
        enum class Kind { bytes, end, reset };
        Clock::time_point due;
        Kind kind = Kind::bytes;
        std::vector<char> bytes;
        std::size_t sent = 0;
    };

    std::size_t cap_;
    std::deque<Segment> queue_;
    std::size_t held_ = 0;
    bool source_open_ = true;
    bool blocked_ = false;
    bool ended_ = false;
};

}  // namespace velmora::line
