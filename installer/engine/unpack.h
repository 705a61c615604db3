#pragma once

#include "installer/engine/confined_tree.h"
#include "installer/engine/install_folder.h"
#include "installer/state.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class ArchiveKind { tar_gz, zip, unknown };

/// The kind of archive a name stands for, from its last component alone.
ArchiveKind archive_kind(std::string_view name);

/// Unpacks the archive at `path` inside the folder into `tree` by its kind; gives the
/// failure's description, or nothing.
std::optional<std::string> unpack_archive(const InstallFolder& folder, ConfinedTree& tree, const FolderPath& path,
                                          ArchiveKind kind, const Profile& profile);

/// Unpacks every queued archive into the install folder, then deletes every queued name.
void unpack_downloads(const State& state, const std::vector<std::string>& files_to_unpack);

}  // namespace velmora
