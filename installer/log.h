#pragma once

#include <filesystem>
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

/// A path in the platform's native form, as UTF-8.
std::string render(const std::filesystem::path& path);

/// A list as its items in square brackets, each single-quoted: ['a', 'b'].
std::string render(const std::vector<std::string>& items);

/// A text, or the word "None" when there is none.
std::string render(const std::optional<std::string>& text);

}  // namespace velmora
