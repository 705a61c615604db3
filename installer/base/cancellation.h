#pragma once

#include <atomic>

namespace velmora {

/// A run's one stop check. Whoever starts a run (the progress page, the removal page, an
/// unattended run, start-up) makes one and hands it down by reference; the player's Close, Ctrl-C
/// and a termination request set it, and transfers, retries and their waits, the chunk walk,
/// unpacking and removal read it and stop at their next safe point. Set and read from any
/// thread, and set from a signal handler: all it holds is a lock-free flag, which stays set.
class Cancellation {
public:
    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    /// Asks whatever reads this to stop.
    void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    /// Whether a stop was asked for.
    bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

private:
    // Nothing is published through the flag: a reader needs only to see it set, soon.
    std::atomic<bool> requested_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace velmora
