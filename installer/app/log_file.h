#pragma once

#include "installer/platform/private_file.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

namespace velmora {

/// How many run logs the log folder keeps, this run's included.
inline constexpr std::size_t kept_run_logs = 10;

/// One run's log file in the per-user log folder: the same lines as standard output, each
/// after its time (LogCopy), so that a player whose install failed has something to send.
class LogFile {
public:
    /// Makes the folder when it is missing, creates a new file in it named by `started`
    /// (log_file_name) and removes the oldest run logs beyond `keep`. When the file cannot be
    /// made the object holds no stream and says why.
    static LogFile open_new(const std::filesystem::path& folder, std::chrono::system_clock::time_point started,
                            std::size_t keep = kept_run_logs);

    /// A log file that was never opened, with the reason.
    explicit LogFile(std::string reason = "no log folder is known");

    bool is_open() const { return stream_ != nullptr; }
    /// The stream the log is written to, while open.
    std::FILE* stream() const { return stream_.get(); }
    const std::filesystem::path& path() const { return path_; }
    /// Why the file could not be made, when it could not.
    const std::string& reason() const { return reason_; }

private:
    OwnedStream stream_;
    std::filesystem::path path_;
    std::string reason_;
};

/// "installer-20261218-204105-123.log": a run log's name, from its start in UTC, so that names
/// sort in the order the runs started.
std::string log_file_name(std::chrono::system_clock::time_point started);

/// Removes the run logs in `folder` (names that log_file_name makes, and nothing else) that
/// are older than the newest `keep`; returns how many went.
std::size_t remove_old_run_logs(const std::filesystem::path& folder, std::size_t keep);

}  // namespace velmora
