#include "installer/digest/digest_pool.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr unsigned max_workers = 8;

unsigned worker_count(unsigned asked, std::size_t files)
{
    unsigned count = asked > 0 ? asked : std::max(1u, std::thread::hardware_concurrency());
    count = std::min(count, max_workers);
    return static_cast<unsigned>(std::min<std::size_t>(count, std::max<std::size_t>(files, 1)));
}

}  // namespace

DigestPool::DigestPool(const InstallFolder& folder, std::vector<std::optional<FolderPath>> paths, unsigned workers)
    : folder_(folder), paths_(std::move(paths)), results_(paths_.size())
{
    const unsigned count = worker_count(workers, paths_.size());
    // Each worker holds one read buffer, and a finished digest waiting for the caller is a
    // few dozen bytes: the window is wide, so that workers never wait for a caller that the
    // system has not scheduled yet (the caller shares the cores with them), and memory stays flat.
    window_ = 256 * static_cast<std::size_t>(count);
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        threads_.emplace_back([this] { work(); });
}

DigestPool::~DigestPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void DigestPool::work()
{
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [this] { return stopping_ || next_ >= paths_.size() || next_ < taken_ + window_; });
            if (stopping_ || next_ >= paths_.size())
                return;
            index = next_++;
        }
        DigestResult result;
        if (paths_[index]) {
            try {
                result = hash_file(folder_, *paths_[index]);
            } catch (const std::exception& failure) {
                result.outcome = DigestResult::Outcome::unreadable;
                result.reason = failure.what();
            }
        } else {
            result.outcome = DigestResult::Outcome::unreadable;
            result.reason = "the name leads outside the install folder";
        }
        bool wake_caller = false;
        {
            std::lock_guard lock(mutex_);
            results_[index] = std::move(result);
            wake_caller = caller_waiting_;
        }
        if (wake_caller)
            finished_.notify_one();
    }
}

DigestResult DigestPool::take(std::size_t index)
{
    std::unique_lock lock(mutex_);
    caller_waiting_ = true;
    finished_.wait(lock, [&] { return results_[index].has_value(); });
    caller_waiting_ = false;
    DigestResult result = std::move(*results_[index]);
    results_[index].reset();
    taken_ = std::max(taken_, index + 1);
    lock.unlock();
    // One more file fits in the window: one worker may claim it.
    room_.notify_one();
    return result;
}

}  // namespace velmora
