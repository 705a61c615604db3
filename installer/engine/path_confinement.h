#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora {

/// A path that the server names (a key, a "filename", the updater) as a relative path that
/// stays inside the install folder; none when it is empty, absolute, carries a drive or a
/// root, or climbs out through a ".." component. Both '/' and '\\' count as separators,
/// so a name means the same on every platform.
std::optional<std::filesystem::path> confined_relative_path(std::string_view name);

}  // namespace velmora
