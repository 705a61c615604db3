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
    std::optional<std::uint16_t> method;              ///< 12 (bzip2) or 14 (LZMA): packed so; overrides `deflate`
    std::optional<std::uint32_t> recorded_size;       ///< the uncompressed size both headers record, if it should differ
    std::optional<std::uint32_t> lzma_dictionary;     ///< LZMA only: the dictionary size its properties claim
};

/// How the archive is laid out.
struct ZipLayout {
    std::vector<ZipRecord> records;                   ///< local headers and data, in this order in the file
    std::optional<std::vector<std::size_t>> directory; ///< directory records by index (default: file order)
    std::optional<std::uint16_t> counted;             ///< the end record's count, if it should differ
};

/// The archive's bytes.
std::string pack_zip(const ZipLayout& layout);

/// `content` as a bzip2 stream, at the highest block size.
std::string bzip2_stream(const std::string& content);

/// `content` as a ZIP LZMA entry's data: version, properties (claiming `dictionary` bytes of
/// dictionary, whatever the encoder used) and a raw LZMA stream ending with its end marker.
std::string zip_lzma_data(const std::string& content, std::uint32_t dictionary = 1u << 20);

}  // namespace velmora::test
