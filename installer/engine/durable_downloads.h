#pragma once

#include "installer/engine/progress_events.h"
#include "installer/files/durable_batch.h"
#include "installer/base/log.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

/// The run's downloads, put on the disk in batches and reported once they are there. A file
/// is logged as downloaded only when its content and name have reached the disk, as before,
/// but many small files share the disk's flushes: a finished file joins a batch, and every
/// log line and event from then on waits, in order, until the batch has settled. Then the
/// waiting lines and events go out as they came, so the log and the events are the same as
/// when each file was flushed on its own. A batch settles when it holds enough files, when
/// its first file has waited a moment, when a transfer has run that long, and at the end,
/// so the window and a log read live never fall more than that moment behind.
class DurableDownloads {
public:
    /// `report` receives the events; `settled` runs after each batch is in place, before its
    /// reports go out (the run checks the folder's links again there).
    DurableDownloads(ProgressCallback report, std::function<void()> settled);
    /// Settles what is still waiting.
    ~DurableDownloads();
    DurableDownloads(const DurableDownloads&) = delete;
    DurableDownloads& operator=(const DurableDownloads&) = delete;

    /// The receiver downloads report through: straight on while nothing waits.
    const ProgressCallback& callback() const { return callback_; }

    /// Takes a written file instead of committing it. `done` is the line to log once it is in
    /// place; if it cannot be put there, `failed` followed by the reason is logged instead, and
    /// the error "Failed to download {name}".
    void committed(AtomicFile file, FolderPath target, std::string done, std::string failed, std::string name);
    /// Settles first when a waiting file would stand at `target`: a new file for that place,
    /// or its removal, comes after it.
    void clear_way(const FolderPath& target);
    /// Settles when the batch is due; cheap otherwise. Called between downloads and while a
    /// transfer runs.
    void settle_if_due();
    /// Puts every waiting file in place and sends what waited.
    void settle();
    /// Names of downloads that failed while settling.
    const std::set<std::string>& failed_names() const { return failed_names_; }

    /// Files a batch takes before it settles, and how long its first file may wait.
    static constexpr std::size_t batch_files = 64;
    static constexpr std::chrono::milliseconds batch_wait{50};

private:
    struct PendingFile {
        std::size_t index;  // in the batch
        std::string done;
        std::string failed;
        std::string name;
    };
    using Held = std::variant<std::string, ProgressEvent, PendingFile>;

    void hold_from_now();

    ProgressCallback report_;
    std::function<void()> settled_;
    ProgressCallback callback_;
    DurableBatch batch_;
    std::vector<Held> held_;
    std::optional<LogDetour> detour_;
    std::chrono::steady_clock::time_point first_waiting_;
    std::set<std::string> failed_names_;
    bool settling_ = false;
};

}  // namespace velmora
