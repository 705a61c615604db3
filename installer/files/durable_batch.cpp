#include "installer/files/durable_batch.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace velmora {

namespace {

// Letters compared without case: on a folder that folds case (Windows, a case-folding Linux
// file system) two names that differ only so are one file.
bool same_name(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Two targets meet when they share a folder and any of their names: the target's own name or
// its temporary name, either way round. A key may be named like another key's temporary file
// (".x.part", or the digest a long name's temporary name is made of); in one batch the two
// would trade contents when their renames run.
bool same_place(const FolderPath& a, const FolderPath& b)
{
    if (a.empty() || b.empty() || a.size() != b.size()
        || !std::equal(a.begin(), a.end() - 1, b.begin(), [](const std::string& x, const std::string& y) {
               return same_name(x, y);
           }))
        return false;
    const std::string a_names[] = {a.back(), AtomicFile::temporary_name(a.back())};
    const std::string b_names[] = {b.back(), AtomicFile::temporary_name(b.back())};
    for (const std::string& x : a_names) {
        for (const std::string& y : b_names) {
            if (same_name(x, y))
                return true;
        }
    }
    return false;
}

// Flushes waiting together at most: enough for the journal to gather them.
constexpr std::size_t flushing_threads = 8;

}  // namespace

void DurableBatch::add(AtomicFile file, FolderPath target)
{
    files_.push_back(Waiting{std::move(file), std::move(target)});
}

bool DurableBatch::holds(const FolderPath& target) const
{
    for (const Waiting& waiting : files_) {
        if (same_place(waiting.target, target))
            return true;
    }
    return false;
}

std::vector<DurableBatch::Failure> DurableBatch::settle()
{
    std::vector<Failure> failures;
    std::vector<bool> failed(files_.size(), false);
    // The contents are flushed side by side: one after another, each flush waits for a journal
    // commit of its own, while flushes that wait together share one.
    std::vector<char> flushed(files_.size(), 0);
    std::atomic<std::size_t> next{0};
    const auto flush_some = [&] {
        for (std::size_t i = next++; i < files_.size(); i = next++)
            flushed[i] = files_[i].file.flush_content() ? 1 : 0;
    };
    const std::size_t helpers = std::min<std::size_t>(files_.size(), flushing_threads) - (files_.empty() ? 0 : 1);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    try {
        for (std::size_t t = 0; t < helpers; ++t)
            threads.emplace_back(flush_some);
    } catch (const std::system_error&) {
        // No thread to spare: this one flushes them all.
    }
    flush_some();
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (!flushed[i]) {
            failures.push_back({i, files_[i].file.error()});
            failed[i] = true;
        }
    }
    std::set<std::pair<std::uint64_t, std::uint64_t>> folders_flushed;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (failed[i])
            continue;
        if (!files_[i].file.move_into_place()) {
            failures.push_back({i, files_[i].file.error()});
            failed[i] = true;
        }
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (failed[i])
            continue;
        const auto folder = files_[i].file.folder_identity();
        if (folder != std::pair<std::uint64_t, std::uint64_t>{0, 0} && !folders_flushed.insert(folder).second)
            continue;
        if (!files_[i].file.flush_folder()) {
            failures.push_back({i, files_[i].file.error()});
            failed[i] = true;
        }
    }
    files_.clear();
    std::sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) { return a.index < b.index; });
    return failures;
}

}  // namespace velmora
