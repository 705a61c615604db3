#pragma once

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

/// Carries the log to standard output and the run's log file in batches while it lives. A write and a flush per line
/// cost the installer more than hashing does on a run over many small files; instead standard
/// output is fully buffered and a thread of its own flushes it once a frame, so a reader
/// following the log live is never more than a frame behind, and the lines keep their order
/// and content. Flushes once more when it ends. Start-up makes the one instance first, before
/// anything is written.
class LogFlusher {
public:
    /// Buffers and flushes `stream` (standard output in the installer).
    explicit LogFlusher(std::FILE* stream = stdout, std::chrono::milliseconds interval = std::chrono::milliseconds(16));
    /// Buffers and flushes each of `streams` (standard output and the run's log file), which
    /// must outlive it.
    explicit LogFlusher(std::vector<std::FILE*> streams,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(16));
    ~LogFlusher();
    LogFlusher(const LogFlusher&) = delete;
    LogFlusher& operator=(const LogFlusher&) = delete;

private:
    void run();

    void flush_all();

    std::vector<std::FILE*> streams_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable stop_requested_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velmora
