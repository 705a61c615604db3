#pragma once

#include "installer/files/file_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

/// One entry as the central directory records it, ZIP64 fields resolved.
struct ZipEntry {
    std::string raw_name;  ///< the name's bytes as stored
    std::string name;      ///< the name as UTF-8: by the UTF-8 flag, else from CP437
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;

    bool is_directory() const { return !name.empty() && name.back() == '/'; }
    bool is_encrypted() const { return (flags & 0x0001) != 0 || (flags & 0x0040) != 0 || method == 99; }
};

/// The central directory of a ZIP archive, read as a stream in its own order with a fixed
/// buffer, so memory stays flat whatever the archive claims. It is the one authority on
/// what the archive holds.
class ZipDirectory {
public:
    /// Finds the end record (and the ZIP64 one) and checks that the directory lies inside
    /// the file; none, with the reason, when it cannot.
    static std::optional<ZipDirectory> open(FileReader& archive, std::string& error);

    /// Where the directory starts: every entry's data ends before it.
    std::uint64_t offset() const { return offset_; }

    /// The next entry, in directory order; false at the end or, with `error`, on a damaged
    /// record. After the last counted entry, bytes left in the directory are an error.
    bool next(ZipEntry& entry, std::string& error);

private:
    ZipDirectory(FileReader& archive, std::uint64_t count, std::uint64_t offset, std::uint64_t size)
        : archive_(&archive), count_(count), offset_(offset), size_(size)
    {
    }
    bool fill(std::size_t wanted, std::string& error);

    FileReader* archive_;
    std::uint64_t count_;
    std::uint64_t offset_;
    std::uint64_t size_;
    std::uint64_t read_ = 0;  // bytes of the directory consumed
    std::uint64_t seen_ = 0;  // entries returned
    std::vector<unsigned char> buffer_;
    std::size_t start_ = 0;  // unread bytes are buffer_[start_, buffer_.size())
};

/// Decodes an entry name: UTF-8 when the flag says so (invalid bytes fail), else CP437.
std::optional<std::string> decode_zip_name(const std::string& raw, bool utf8_flag);

/// Where an entry's data begins, after its local header has been checked against the
/// directory (signature, method, flags, name, and sizes and checksum unless a data
/// descriptor carries them); none, with the reason, when the two disagree.
std::optional<std::uint64_t> check_local_header(FileReader& archive, const ZipEntry& entry, std::string& error);

/// Hands out an entry's content, inflated, block by block; checks its size and CRC-32 at
/// the end. Stored, deflate, bzip2 and LZMA.
class ZipEntryReader {
public:
    ZipEntryReader(FileReader& archive, const ZipEntry& entry, std::uint64_t data_offset);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;

    /// The next block, empty at the end; false with `error` on damaged data, a wrong size or
    /// a CRC-32 that does not match.
    bool read(std::string_view& block, std::string& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmora
