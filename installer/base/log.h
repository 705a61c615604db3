#pragma once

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
/// Builds without the diagnostic switch write nothing. A line that cannot be written is dropped.
void debug_print(std::string_view message);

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
