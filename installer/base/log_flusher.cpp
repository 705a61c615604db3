#include "installer/base/log_flusher.h"

#include <cstdio>

namespace velmora {

namespace {

// Big enough for the lines of a frame of the busiest run (a few hundred keys checked).
constexpr std::size_t buffer_size = 256 * 1024;

}  // namespace

LogFlusher::LogFlusher(std::FILE* stream, std::chrono::milliseconds interval) : stream_(stream), interval_(interval)
{
    // The stream keeps this buffer for the rest of its life; setvbuf must come before the
    // first write, which is why start-up makes the flusher first.
    std::setvbuf(stream_, nullptr, _IOFBF, buffer_size);
    thread_ = std::thread([this] { run(); });
}

LogFlusher::~LogFlusher()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_requested_.notify_all();
    thread_.join();
    std::fflush(stream_);
}

void LogFlusher::run()
{
    std::unique_lock lock(mutex_);
    while (!stop_requested_.wait_for(lock, interval_, [this] { return stopping_; })) {
        // A closed or full standard output must never stop the installer: errors are ignored.
        std::fflush(stream_);
    }
}

}  // namespace velmora
