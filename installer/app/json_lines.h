#pragma once

#include "installer/app/exit_status.h"
#include "installer/engine/download.h"
#include "installer/engine/progress_events.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// The machine-readable output of an unattended run: one JSON object per line on standard
/// output for every progress event, every log line and the result, each with an "event" name
/// (docs/unattended.md). Lines are whole: each is one write.
class JsonLines {
public:
    explicit JsonLines(std::FILE* out = stdout);

    /// A progress event with the arguments the window receives:
    /// {"event":"checking","position":2,"key":"lib.jar"}.
    void event(const ProgressEvent& event);
    /// How the current download stands: {"event":"transfer","position":…,"key":…,
    /// "received":…,"total":…,"bytes_per_second":…,"seconds_left":…,"retry_in_ms":…}, the
    /// unknown ones null. At most four a second, and whenever the body is whole.
    void transfer(const TransferState& state);
    /// A log line: {"event":"log","message":"OS: posix"}, without the line's "[DEBUG] ".
    void log_line(std::string_view line);
    /// The last line: {"event":"result","exit_status":0,"outcome":"installed","log_file":…}.
    void result(const Outcome& outcome, const std::optional<std::filesystem::path>& log_file);

private:
    std::FILE* out_;
    int position_ = 0;
    std::string key_;
    // The current download's speed, from the bytes this run received of it.
    std::optional<std::chrono::steady_clock::time_point> started_;
    std::uint64_t received_at_start_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_sent_;
};

}  // namespace velmora
