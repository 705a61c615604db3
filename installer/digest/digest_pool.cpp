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
    // Each worker holds one read buffer; a few finished digests may wait for the caller.
    window_ = 4 * static_cast<std::size_t>(count);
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
    changed_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void DigestPool::work()
{
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || (next_ < paths_.size() && next_ < taken_ + window_); });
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
        {
            std::lock_guard lock(mutex_);
            results_[index] = std::move(result);
        }
        changed_.notify_all();
    }
}

DigestResult DigestPool::take(std::size_t index)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return results_[index].has_value(); });
    DigestResult result = std::move(*results_[index]);
    results_[index].reset();
    taken_ = std::max(taken_, index + 1);
    lock.unlock();
    changed_.notify_all();
    return result;
}

}  // namespace velmora
