#include "tools/line/settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

namespace velmora::line {

namespace {

/// The number at the start of `text` and the unit after it; nothing for a number that is not
/// finite and non-negative.
std::optional<std::pair<double, std::string>> split(std::string_view text)
{
    const auto unit_at = text.find_first_not_of("0123456789.");
    const std::string number(text.substr(0, unit_at));
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1)
        return std::nullopt;
    const double value = std::strtod(number.c_str(), nullptr);
    if (!std::isfinite(value) || value < 0)
        return std::nullopt;
    return std::pair{value, std::string(unit_at == std::string_view::npos ? "" : text.substr(unit_at))};
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::optional<std::chrono::microseconds> parse_duration(std::string_view text)
{
    const auto parts = split(text);
    if (!parts)
        return std::nullopt;
    const auto [value, unit] = *parts;
    double microseconds = 0;
    if (unit.empty() || unit == "ms")
        microseconds = value * 1e3;
    else if (unit == "s")
        microseconds = value * 1e6;
    else if (unit == "us")
        microseconds = value;
    else
        return std::nullopt;
    if (microseconds > 3600e6)
        return std::nullopt;  // an hour's round trip is a typing error
    return std::chrono::microseconds(std::llround(microseconds));
}

std::optional<std::uint64_t> parse_rate(std::string_view text)
{
    if (text == "unlimited")
        return 0;
    const auto parts = split(text);
    if (!parts)
        return std::nullopt;
    const auto [value, unit] = *parts;
    // Bits are written in either case ("Mbit"); bytes keep the case that tells kB from kb.
    static constexpr std::array<std::pair<std::string_view, double>, 11> units{{
        {"", 1},
        {"B", 1},
        {"kB", 1e3},
        {"MB", 1e6},
        {"GB", 1e9},
        {"KiB", 1024.0},
        {"MiB", 1024.0 * 1024},
        {"GiB", 1024.0 * 1024 * 1024},
        {"kbit", 1e3 / 8},
        {"mbit", 1e6 / 8},
        {"gbit", 1e9 / 8},
    }};
    for (const auto& [name, scale] : units) {
        if (name.ends_with("bit") ? lower(unit) == name : unit == name) {
            const double bytes = value * scale;
            if (bytes > 1e12)
                return std::nullopt;
            return static_cast<std::uint64_t>(std::llround(bytes));
        }
    }
    return std::nullopt;
}

}  // namespace velmora::line
