#pragma once

#include "installer/files/install_folder.h"
#include "installer/digest/file_digest.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velmora {

/// Computes the digests of files of the install folder on a few worker threads, ahead of
/// the caller, and hands them out in the caller's order. Digests have no order of their own;
/// everything that has one (log lines, events, statuses) stays on the caller's thread. The
/// workers run at most a window of finished digests (small strings) ahead of what has been
/// taken, so memory stays flat.
class DigestPool {
public:
    /// `paths[i]` is the file of the i-th key; none for a key that names no file inside.
    /// `workers` 0 means one per core.
    DigestPool(const InstallFolder& folder, std::vector<std::optional<FolderPath>> paths, unsigned workers = 0);
    ~DigestPool();
    DigestPool(const DigestPool&) = delete;
    DigestPool& operator=(const DigestPool&) = delete;

    /// The digest of the file at `index`, waiting for it if need be. Take each index once, in order.
    DigestResult take(std::size_t index);

private:
    void work();

    const InstallFolder& folder_;
    std::vector<std::optional<FolderPath>> paths_;
    std::vector<std::optional<DigestResult>> results_;
    std::size_t window_;
    std::size_t next_ = 0;   // the next index a worker claims
    std::size_t taken_ = 0;  // indices below this have been handed out
    bool stopping_ = false;
    std::mutex mutex_;
    /// Workers wait here for room in the window; the caller for its result. Apart, so that
    /// each finished file wakes the caller alone and each taken one a single worker.
    std::condition_variable room_;
    std::condition_variable finished_;
    bool caller_waiting_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velmora
