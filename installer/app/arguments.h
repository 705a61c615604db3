#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// What the command line asks of the installer. Without arguments it opens its window, as it
/// always has.
struct Arguments {
    enum class Mode { window, unattended, help };
    Mode mode = Mode::window;
    /// The install folder in place of the profile's default.
    std::optional<std::filesystem::path> folder;
    bool shortcuts = true;
    /// Start the updater once the install has succeeded.
    bool launch = false;
    /// One JSON object per line on standard output instead of the plain log.
    bool json = false;
};

/// The command line read, or what is wrong with it.
struct ParsedArguments {
    std::optional<Arguments> arguments;
    std::string problem;
};

/// Reads the arguments that follow the program's name, as UTF-8. Each option is one row of a
/// table (name, value, the modes it belongs to); an option that names a mode chooses it, and
/// every other option must belong to the mode chosen. "--name=value" and "--name value" are
/// the same; an unknown, repeated or misplaced option is a problem.
ParsedArguments parse_arguments(const std::vector<std::string>& arguments);

/// The short usage, made from the same table: what an unknown argument prints.
std::string usage_text();

}  // namespace velmora
