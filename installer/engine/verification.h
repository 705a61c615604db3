#pragma once

#include "installer/profile.h"
#include "installer/server/documents.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// How a file in the install folder compares with its manifest entry.
enum class FileStatus { up_to_date = 0, outdated = 1, missing = 2 };

/// The result of hashing one file.
struct DigestResult {
    enum class Outcome { digest, missing, unreadable };
    Outcome outcome = Outcome::missing;
    std::string digest;  ///< lower-case hexadecimal, for Outcome::digest
    std::string reason;  ///< why the file could not be read, for Outcome::unreadable
};

/// Streams a file through SHA-256; tells a missing file from one that exists but cannot be read.
DigestResult hash_file(const std::filesystem::path& file_path);

/// The digest of a file, or no value when no file exists there (or it cannot be read).
std::optional<std::string> compute_sha256(const std::filesystem::path& file_path);

/// The status of the file at `path` / `file` against the entry's "sha256", with three debug lines.
FileStatus validation_sha256(const Profile& profile, const std::filesystem::path& path, std::string_view file,
                             const Json& manifest);

}  // namespace velmora
