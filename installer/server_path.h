#pragma once

#include "installer/profile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// A path below the install folder as its components, none of them empty, "." or "..".
using FolderPath = std::vector<std::string>;

/// How a path that the server names (a key, a "filename", the updater, an archive member)
/// reads on the profile: on "nt" both '/' and '\\' separate and a ':' (a drive or a stream)
/// is refused anywhere; elsewhere only '/' separates and '\\' and ':' are ordinary
/// characters. Empty and "." components are dropped. None for a name that is empty, holds
/// a NUL, starts at a root, climbs with "..", or names nothing.
std::optional<FolderPath> server_path(const Profile& profile, std::string_view name);

/// The components as a relative path of the system's own form.
std::filesystem::path native_relative(const FolderPath& path);

/// The components joined with '/', for messages.
std::string joined(const FolderPath& path);

}  // namespace velmora
