#pragma once

#include "installer/base/profile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// A path below the install folder as its components, none of them empty, "." or "..".
using FolderPath = std::vector<std::string>;

/// The installer's own folder at the root of the install folder: kept parts of downloads and
/// their records, the release number, the links the installer made. No path the server names
/// can reach it, so no key or archive member can overwrite, remove or plant what is kept there.
inline constexpr std::string_view private_folder_name = ".velmora-installer";

/// Whether `first`, the first component of a path below the install folder, names the private
/// folder on the profile: its name in any case; on "nt" also any name of the short 8.3 form
/// "NAME~N", which Windows may resolve to it.
bool reaches_private_folder(const Profile& profile, std::string_view first);

/// How a path that the server names (a key, a "filename", the updater, an archive member)
/// reads on the profile: on "nt" both '/' and '\\' separate and a ':' (a drive or a stream)
/// is refused anywhere; elsewhere only '/' separates and '\\' and ':' are ordinary
/// characters. Empty and "." components are dropped. None for a name that is empty, starts
/// at a root, climbs with "..", names nothing, has a component that `component_allowed`
/// refuses, or starts in the private folder (its name in any case; on "nt" also any first
/// component of the short 8.3 form "NAME~N", which Windows may resolve to it).
std::optional<FolderPath> server_path(const Profile& profile, std::string_view name);

/// Whether one component (already split at the profile's separators, neither "." nor "..")
/// can be handed to the system exactly as it was checked. Never a NUL byte, which would end
/// the name early for the system. On "nt" also none of the characters Windows cannot carry
/// in a name (controls, `<>:"|?*`), valid UTF-8 only (the name is converted to UTF-16), no
/// trailing dot or space (Windows drops them, so "a." would open "a"), and no device name
/// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with or without an extension),
/// which Windows maps to a device wherever it stands.
bool component_allowed(const Profile& profile, std::string_view component);

/// The components as a relative path of the system's own form.
std::filesystem::path native_relative(const FolderPath& path);

/// The components joined with '/', for messages.
std::string joined(const FolderPath& path);

}  // namespace velmora
