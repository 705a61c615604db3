#pragma once

#include <sys/types.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

/// Creates `path` with `mode` and writes `bytes`; never replaces a file that exists (nor goes
/// through a link left under that name), and leaves nothing behind when a write fails.
bool write_new_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode);

/// Writes `bytes` beside `path` and renames it over, so that a server never serves half a
/// document; the failure's description, or none.
std::optional<std::string> replace_file(const std::filesystem::path& path, const std::string& bytes);

/// A whole file's bytes; none when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);

/// A whole decimal number, nothing before or after it.
template <typename Number>
bool read_number(const std::string& text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace velmora
