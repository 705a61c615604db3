#pragma once

#include "installer/files/confined_tree.h"
#include "installer/files/file_reader.h"
#include "installer/archive/gzip_source.h"
#include "installer/base/failure.h"
#include "installer/base/profile.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

/// Extracts a gzip-compressed tar archive into `tree` under the "data" policy: leading
/// separators stripped, nothing outside the folder, no specials, no owners, tamed
/// permissions, times kept; member names read by the profile's path rules; sparse members
/// refused. The gzip data is read to its end, with every member's checksum and length
/// checked. One archive writes at most a thousand times its own size, and never more than
/// 16 GiB. The first refused member ends the work, and every file and link the archive
/// wrote is removed again (folders stay), so that nothing of a damaged archive stands as if
/// installed. Links made so far are checked at the end. Returns the failure, said of the
/// member it met where there is one, or nothing.
std::optional<Failure> extract_tar_gz(FileReader& archive, ConfinedTree& tree, const Profile& profile,
                                      GzipSource::Inflater inflater = GzipSource::Inflater::fastest);

/// Extracts a ZIP archive into `tree`: names confined by dropping drives, roots and
/// "."/".." components, default permissions, no times, links as plain files. Encrypted
/// entries and methods other than stored, deflate, bzip2 and LZMA fail the archive. The
/// same limit and the same taking back on failure as for tar.gz.
std::optional<Failure> extract_zip(FileReader& archive, ConfinedTree& tree, const Profile& profile);

/// The same for an archive and a destination that the caller names (tools, benchmarks).
std::optional<Failure> extract_tar_gz(const std::filesystem::path& archive_path,
                                      const std::filesystem::path& destination);
std::optional<Failure> extract_zip(const std::filesystem::path& archive_path,
                                   const std::filesystem::path& destination);

}  // namespace velmora
