#pragma once

#include <filesystem>

namespace velmora {

/// Whether `folder` is the root of a file system: a path with no parent ("/", "C:\"), and also
/// a mount point, a folder on another file system than its parent (a second disk, a USB stick,
/// a game partition; on Windows a volume mounted in a folder). Such a folder holds whatever
/// that file system holds, so nothing is ever removed from it wholesale. A folder that cannot be
/// looked at counts as a root.
bool is_file_system_root(const std::filesystem::path& folder);

}  // namespace velmora
