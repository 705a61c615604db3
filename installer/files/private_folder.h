#pragma once

#include "installer/base/server_path.h"

#include <optional>
#include <string>

namespace velmora {

/// The private folder's place (see `private_folder_name`).
FolderPath private_folder();

/// The folder of kept parts and their records inside the private folder.
FolderPath parts_folder();

/// Where the temporary file of a download into `target` is written, and kept for a later run
/// when the download breaks off: "{parts}/{name}.part", the name a digest of the target's
/// path, so that no two targets share it and no server name can reach it.
FolderPath part_path(const FolderPath& target);

/// The record beside that part: "{parts}/{name}.resume".
FolderPath part_record_path(const FolderPath& target);

/// The target whose part or record `file_name` (a name in the parts folder) is, as a digest:
/// the name without its suffix, or none for a name of another kind.
std::optional<std::string> part_digest_of(const std::string& file_name);

/// The digest that names `target`'s part and record.
std::string part_digest(const FolderPath& target);

}  // namespace velmora
