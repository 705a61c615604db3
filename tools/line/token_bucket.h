#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velmora::line {

/// The bandwidth of one direction of a line, shared by every connection that crosses it. Bytes
/// leave while the bucket owes nothing; each sending takes its bytes, possibly into debt, and
/// the debt is paid at the line's rate. So the first bytes after a quiet spell leave at once
/// (a line has no start-up cost of its own) and over any stretch of time at most
/// `depth + rate × time` bytes, plus the last sending, have left.
class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    /// `bytes_per_second` 0 is a line without a cap; `depth_bytes` is what a quiet spell may
    /// save up for a burst.
    TokenBucket(std::uint64_t bytes_per_second, std::size_t depth_bytes);

    bool unlimited() const { return bytes_per_second_ == 0; }
    /// The moment from which bytes may leave again (the past when they may leave now).
    Clock::time_point ready_at() const { return free_at_; }
    /// Takes `bytes` that left at `now`, which is ready_at() or later.
    void take(std::size_t bytes, Clock::time_point now);
    /// When `bytes` may leave if asked for at `now`, taken for them: for senders that wait
    /// themselves instead of polling ready_at().
    Clock::time_point reserve(std::size_t bytes, Clock::time_point now);

private:
    Clock::duration time_of(std::size_t bytes) const;

    std::uint64_t bytes_per_second_;
    Clock::duration depth_;
    Clock::time_point free_at_{};
};

}  // namespace velmora::line
