#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

/// One entry of a hand-packed ZIP archive, with every field that a hostile archive may bend.
struct ZipRecord {
    std::string name;
    std::string content;
    bool deflate = false;
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> crc;                 ///< the real CRC-32 unless given
    std::optional<std::uint16_t> local_method;        ///< the local header's method, if it should differ
    std::optional<std::string> local_name;            ///< the local header's name, if it should differ
};

/// How the archive is laid out.
struct ZipLayout {
    std::vector<ZipRecord> records;                   ///< local headers and data, in this order in the file
    std::optional<std::vector<std::size_t>> directory; ///< directory records by index (default: file order)
    std::optional<std::uint16_t> counted;             ///< the end record's count, if it should differ
};

/// The archive's bytes.
std::string pack_zip(const ZipLayout& layout);

}  // namespace velmora::test
