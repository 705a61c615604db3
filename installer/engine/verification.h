#pragma once

#include "installer/digest/file_digest.h"
#include "installer/documents/documents.h"
#include "installer/files/install_folder.h"
#include "installer/base/profile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// How a file in the install folder compares with its manifest entry.
enum class FileStatus { up_to_date = 0, outdated = 1, missing = 2 };

/// The digest of a file, or no value when no file exists there (or it cannot be read).
std::optional<std::string> compute_sha256(const std::filesystem::path& file_path);

/// The status of the file that the key `file` names in the install folder against the
/// entry's "sha256", with three debug lines. The key is read by the profile's path rules,
/// so it names the very file that its download is stored as.
FileStatus validation_sha256(const Profile& profile, const InstallFolder& folder, std::string_view file,
                             const Document& manifest);

/// The same with the key's entry already found and the file's digest already computed (by a
/// worker, ahead of the check).
FileStatus validation_sha256(const Profile& profile, const InstallFolder& folder, std::string_view file,
                             const DocumentEntry& entry, DigestResult file_digest);

/// The same with the key's path already read by the profile's rules (none: it leads outside).
FileStatus validation_sha256(const InstallFolder& folder, std::string_view file, const std::optional<FolderPath>& path,
                             const DocumentEntry& entry, DigestResult file_digest);

/// The same for the install folder at `path`.
FileStatus validation_sha256(const Profile& profile, const std::filesystem::path& path, std::string_view file,
                             const Document& manifest);

}  // namespace velmora
