#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::line {

/// A time as people write it for a line: "50ms", "0.2s", "800us"; a bare number is milliseconds.
std::optional<std::chrono::microseconds> parse_duration(std::string_view text);

/// A bandwidth in bytes per second as people write it: in bits ("100mbit", "2.5gbit",
/// "512kbit"), in bytes ("12.5MB", "200kB", "1MiB"), a bare number of bytes, or "unlimited" (0).
std::optional<std::uint64_t> parse_rate(std::string_view text);

}  // namespace velmora::line
