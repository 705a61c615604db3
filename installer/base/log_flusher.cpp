#include "installer/base/log_flusher.h"

#include <cstdio>

namespace velmora {

namespace {

// Big enough for the lines of a frame of the busiest run (a few hundred keys checked).
constexpr std::size_t buffer_size = 256 * 1024;

}  // namespace

LogFlusher::LogFlusher(std::FILE* stream, std::chrono::milliseconds interval)
    : LogFlusher(std::vector<std::FILE*>{stream}, interval)
{
}

LogFlusher::LogFlusher(std::vector<std::FILE*> streams, std::chrono::milliseconds interval)
    : streams_(std::move(streams)), interval_(interval)
{
    // Each stream keeps this buffer for the rest of its life; setvbuf must come before the
    // first write, which is why start-up makes the flusher first.
    for (std::FILE* stream : streams_)
        std::setvbuf(stream, nullptr, _IOFBF, buffer_size);
    thread_ = std::thread([this] { run(); });
}

void LogFlusher::flush_all()
{
    // A closed or full stream must never stop the installer: errors are ignored.
    for (std::FILE* stream : streams_)
        std::fflush(stream);
}

LogFlusher::~LogFlusher()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_requested_.notify_all();
    thread_.join();
    flush_all();
}

void LogFlusher::run()
{
    std::unique_lock lock(mutex_);
    while (!stop_requested_.wait_for(lock, interval_, [this] { return stopping_; })) {
        flush_all();
    }
}

}  // namespace velmora
