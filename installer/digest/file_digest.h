#pragma once

#include "installer/files/install_folder.h"

#include <filesystem>
#include <string>

namespace velmora {

/// The result of hashing one file.
struct DigestResult {
    enum class Outcome { digest, missing, unreadable };
    Outcome outcome = Outcome::missing;
    std::string digest;  ///< lower-case hexadecimal, for Outcome::digest
    std::string reason;  ///< why the file could not be read, for Outcome::unreadable
};

/// Streams a file through SHA-256; tells a missing file from one that exists but cannot be read.
DigestResult hash_file(const std::filesystem::path& file_path);

/// The same for a file of the install folder, opened through it.
DigestResult hash_file(const InstallFolder& folder, const FolderPath& path);

}  // namespace velmora
