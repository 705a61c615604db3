#include "tools/line/token_bucket.h"

#include <algorithm>

namespace velmora::line {

TokenBucket::TokenBucket(std::uint64_t bytes_per_second, std::size_t depth_bytes)
    : bytes_per_second_(bytes_per_second), depth_(bytes_per_second == 0 ? Clock::duration::zero() : time_of(depth_bytes))
{
}

TokenBucket::Clock::duration TokenBucket::time_of(std::size_t bytes) const
{
    const auto nanoseconds = static_cast<double>(bytes) * 1e9 / static_cast<double>(bytes_per_second_);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::nano>(nanoseconds));
}

void TokenBucket::take(std::size_t bytes, Clock::time_point now)
{
    if (unlimited())
        return;
    // A bucket that has stood full since before `now - depth_` holds no more than its depth.
    free_at_ = std::max(free_at_, now - depth_) + time_of(bytes);
}

TokenBucket::Clock::time_point TokenBucket::reserve(std::size_t bytes, Clock::time_point now)
{
    const Clock::time_point leaves = std::max(now, free_at_);
    take(bytes, leaves);
    return leaves;
}

}  // namespace velmora::line
