#pragma once

#include "installer/files/install_folder.h"

#include <cstdint>
#include <optional>

namespace velmora {

/// What tells one file from another whatever names lead to it: the file system and the file's
/// number on it. Two names with the same identity are the same file: a name in another case on
/// a folder that ignores case, a short 8.3 name, a hard link.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file_high = 0;  ///< the upper half of a 128-bit file number (ReFS); 0 elsewhere
    std::uint64_t file = 0;

    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

/// The identity of the regular file at `path` inside the folder, opened through the folder's
/// handle as every server path is; none when nothing can be opened there.
std::optional<FileIdentity> file_identity(const InstallFolder& folder, const FolderPath& path);

}  // namespace velmora
