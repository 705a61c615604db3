#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

/// Extracts a gzip-compressed tar archive into `destination` under the "data" policy:
/// leading separators stripped, nothing outside the folder, no specials, no owners,
/// tamed permissions, times kept. The first refused member ends the work; members
/// extracted before it stay. Returns the failure's description, or nothing.
std::optional<std::string> extract_tar_gz(const std::filesystem::path& archive_path,
                                          const std::filesystem::path& destination);

/// Extracts a ZIP archive into `destination`: names confined by dropping drives, roots and
/// "."/".." components, default permissions, no times, links as plain files. Encrypted
/// entries and methods other than stored, deflate, bzip2 and LZMA fail the archive.
std::optional<std::string> extract_zip(const std::filesystem::path& archive_path,
                                       const std::filesystem::path& destination);

}  // namespace velmora
