/*
 * Holds back log lines and events while finished files wait for a shared flush, then replays them
 * in arrival order with each file's outcome filled in. An engaged `detour_` marks an open batch:
 * log lines, events and file placeholders then all go into the one list `held_`. Settling commits
 * the batch, closes the detour and walks that list.
 */
#include "installer/engine/durable_downloads.h"

#include <utility>

namespace velmora {

DurableDownloads::DurableDownloads(ProgressCallback report, std::function<void()> settled)
    : report_(std::move(report)), settled_(std::move(settled))
{
    callback_ = [this](const ProgressEvent& event) {
        if (detour_)
            held_.emplace_back(event);
        else if (report_)
            report_(event);
    };
}

DurableDownloads::~DurableDownloads()
{
    settle();
}

void DurableDownloads::hold_from_now()
{
    // Later files of the batch keep the first one's start time, so a steady stream of them cannot
    // postpone the deadline.
    if (detour_)
        return;
    first_waiting_ = std::chrono::steady_clock::now();
    detour_.emplace([this](std::string line) { held_.emplace_back(std::move(line)); });
}

void DurableDownloads::committed(AtomicFile file, FolderPath target, std::string done, std::string failed,
                                 std::string name)
{
    hold_from_now();
    // The size is read before the add, so the first file gets index 0, the number its failure is
    // matched by.
    held_.emplace_back(PendingFile{batch_.size(), std::move(done), std::move(failed), std::move(name)});
    batch_.add(std::move(file), std::move(target));
    if (batch_.size() >= batch_files)
        settle();
}

void DurableDownloads::clear_way(const FolderPath& target)
{
    if (batch_.holds(target))
        settle();
}

void DurableDownloads::settle_if_due()
{
    if (detour_ && std::chrono::steady_clock::now() - first_waiting_ >= batch_wait)
        settle();
}

void DurableDownloads::settle()
{
    // `detour_` stays engaged while `settled_` runs, so `settling_` is what turns away a nested
    // call.
    if (!detour_ || settling_)
        return;
    settling_ = true;
    // Whatever leaves this early (memory running out inside a transfer's callback), a later
    // call must still settle.
    struct Unmark {
        bool& settling;
        ~Unmark() { settling = false; }
    } unmark{settling_};
    const std::vector<DurableBatch::Failure> failures = batch_.settle();
    // The folder's own checks log as the files' reports did: after them, in the same order.
    if (settled_)
        settled_();
    detour_.reset();
    // Replaying from a local list keeps the loop valid if a receiver causes something new to be
    // held.
    std::vector<Held> held = std::move(held_);
    held_.clear();
    std::size_t next_failure = 0;
    for (Held& item : held) {
        if (auto* line = std::get_if<std::string>(&item)) {
            write_log_line(*line);
        } else if (auto* event = std::get_if<ProgressEvent>(&item)) {
            if (report_)
                report_(*event);
        } else {
            const auto& file = std::get<PendingFile>(item);
            // One forward pass, relying on failures in ascending index order: with failures 1 and
            // 3, file 2 skips 1, stops at 3 and counts as done.
            while (next_failure < failures.size() && failures[next_failure].index < file.index)
                ++next_failure;
            if (next_failure < failures.size() && failures[next_failure].index == file.index) {
                debug_print(file.failed + failures[next_failure].reason);
                failed_names_.insert(file.name);
                if (report_)
                    report_(Error{"Failed to download " + file.name});
            } else {
                debug_print(file.done);
            }
        }
    }
}

}  // namespace velmora
