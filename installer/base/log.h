#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// Writes "[DEBUG] {message}" as one line on standard output (flushed within a frame in the
/// installer: see LogFlusher).
/// The message goes through printable_text: names that come from a server (keys, file
/// names, addresses) may hold control characters, and standard output is often a terminal.
/// The user name and password of an address in it are masked (mask_url_credentials).
/// Builds without the diagnostic switch write nothing on standard output, but still write the
/// run's log file (LogCopy). A line that cannot be written is dropped.
void debug_print(std::string_view message);

/// While one lives, every log line also goes to `file`, after the time it is written
/// (log_time_text), in builds without the diagnostic switch too: the run's log file that a
/// player can send. Start-up makes the one instance before the first line and lets it go
/// after the last; the file must outlive it.
class LogCopy {
public:
    explicit LogCopy(std::FILE* file);
    ~LogCopy();
    LogCopy(const LogCopy&) = delete;
    LogCopy& operator=(const LogCopy&) = delete;

private:
    std::FILE* previous_;
};

/// While one lives, each line bound for standard output is handed to `write` (without its line
/// end) instead of being written there: an unattended run with machine-readable output wraps
/// every line. Made before the first line, let go after the last.
class LogConsole {
public:
    explicit LogConsole(std::function<void(std::string_view line)> write);
    ~LogConsole();
    LogConsole(const LogConsole&) = delete;
    LogConsole& operator=(const LogConsole&) = delete;

private:
    std::function<void(std::string_view)> write_;
    const std::function<void(std::string_view)>* previous_;
};

/// A moment as the log file writes it: UTC to the millisecond, "2026-12-18T20:41:05.123Z".
std::string log_time_text(std::chrono::system_clock::time_point time);

/// While one lives, debug_print on the thread that made it hands each finished line
/// ("[DEBUG] …", without its line end) to `keep` instead of writing it, so that lines can
/// wait, in order, beside the events they belong with (downloads reported once they are on
/// the disk). Lines go out through write_log_line().
class LogDetour {
public:
    explicit LogDetour(std::function<void(std::string line)> keep);
    ~LogDetour();
    LogDetour(const LogDetour&) = delete;
    LogDetour& operator=(const LogDetour&) = delete;

private:
    std::function<void(std::string)> keep_;
    std::function<void(std::string)>* previous_;
};

/// Writes a line that debug_print made, as debug_print writes it (to the thread's detour, if any).
void write_log_line(std::string_view line);

/// A path in the platform's native form, as UTF-8.
std::string render(const std::filesystem::path& path);

/// A list as its items in square brackets, each single-quoted: ['a', 'b'].
std::string render(const std::vector<std::string>& items);

/// A text, or the word "None" when there is none.
std::string render(const std::optional<std::string>& text);

}  // namespace velmora
