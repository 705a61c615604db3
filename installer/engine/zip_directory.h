#pragma once

#include "installer/engine/file_reader.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

/// What the central directory of a ZIP archive records for one entry.
struct ZipDirectoryEntry {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
};

/// Reads the central directory (ZIP64 included) in its order, or gives the reason it cannot.
std::optional<std::vector<ZipDirectoryEntry>> read_zip_directory(FileReader& archive, std::string& error);

}  // namespace velmora
