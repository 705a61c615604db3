#pragma once

#include "installer/files/confined_tree.h"
#include "installer/files/install_folder.h"
#include "installer/base/failure.h"
#include "installer/base/profile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

enum class ArchiveKind { tar_gz, zip, unknown };

/// The kind of archive a name stands for, from its last component alone.
ArchiveKind archive_kind(std::string_view name);

/// What a ZIP archive says its entries take unpacked (its central directory's sizes, added up);
/// none for a tar.gz, whose size is not known before it is read, or a directory that does not read.
std::optional<std::uint64_t> unpacked_size(const InstallFolder& folder, const FolderPath& path, ArchiveKind kind);

/// Unpacks the archive at `path` inside the folder into `tree` by its kind; gives the
/// failure, or nothing.
std::optional<Failure> unpack_archive(const InstallFolder& folder, ConfinedTree& tree, const FolderPath& path,
                                      ArchiveKind kind, const Profile& profile);

}  // namespace velmora
