#include "tools/line/direction.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace velmora::line {

namespace {

/// What a segment costs beyond its bytes: its place in the queue.
constexpr std::size_t segment_cost = 64;
/// The most one sending takes from a capped line, so that the connections sharing it take
/// turns in steps of about a millisecond at 100 Mbit/s.
constexpr std::size_t capped_piece = 16 * 1024;

}  // namespace

void Direction::read(int source, Clock::time_point due, std::vector<char>& scratch)
{
    while (source_open_ && held_ < cap_) {
        const std::size_t room = std::min(scratch.size(), cap_ - held_);
        const ssize_t got = ::recv(source, scratch.data(), room, 0);
        if (got > 0) {
            queue_.push_back({due, Segment::Kind::bytes, std::vector<char>(scratch.data(), scratch.data() + got)});
            held_ += static_cast<std::size_t>(got) + segment_cost;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        queue_.push_back({due, got == 0 ? Segment::Kind::end : Segment::Kind::reset, {}, 0});
        held_ += segment_cost;
        source_open_ = false;
    }
}

Direction::Delivery Direction::deliver(int destination, Clock::time_point now, TokenBucket& bucket)
{
    blocked_ = false;
    while (!queue_.empty()) {
        Segment& segment = queue_.front();
        if (segment.due > now)
            return Delivery::fine;
        if (segment.kind == Segment::Kind::reset)
            return Delivery::reset_due;
        if (segment.kind == Segment::Kind::end) {
            ::shutdown(destination, SHUT_WR);
            ended_ = true;
            held_ -= segment_cost;
            queue_.pop_front();
            continue;
        }
        if (bucket.ready_at() > now)
            return Delivery::fine;
        std::size_t length = segment.bytes.size() - segment.sent;
        if (!bucket.unlimited())
            length = std::min(length, capped_piece);
        const ssize_t sent = ::send(destination, segment.bytes.data() + segment.sent, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                blocked_ = true;
                return Delivery::fine;
            }
            return Delivery::destination_gone;
        }
        bucket.take(static_cast<std::size_t>(sent), now);
        segment.sent += static_cast<std::size_t>(sent);
        if (segment.sent == segment.bytes.size()) {
            held_ -= segment.bytes.size() + segment_cost;
            queue_.pop_front();
        }
    }
    return Delivery::fine;
}

Direction::Clock::time_point Direction::next_due(const TokenBucket& bucket) const
{
    if (queue_.empty() || blocked_)
        return Clock::time_point::max();
    const Segment& segment = queue_.front();
    if (segment.kind == Segment::Kind::bytes)
        return std::max(segment.due, bucket.ready_at());
    return segment.due;
}

void Direction::queue_reset(Clock::time_point due)
{
    const Clock::time_point after_the_last = queue_.empty() ? due : std::max(due, queue_.back().due);
    queue_.push_back({after_the_last, Segment::Kind::reset, {}, 0});
    held_ += segment_cost;
}

void Direction::drop()
{
    queue_.clear();
    held_ = 0;
    source_open_ = false;
    blocked_ = false;
}

}  // namespace velmora::line
