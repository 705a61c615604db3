#include "installer/engine/zip_directory.h"

#include <algorithm>


namespace velmora {

namespace {

std::uint16_t u16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(u16(p)) | (static_cast<std::uint32_t>(u16(p + 2)) << 16);
}
std::uint64_t u64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

bool read_at(FileReader& in, std::uint64_t offset, unsigned char* data, std::size_t size)
{
    return in.read_at(static_cast<std::int64_t>(offset), data, size);
}

}  // namespace

std::optional<std::vector<ZipDirectoryEntry>> read_zip_directory(FileReader& in, std::string& error)
{
    if (!in.is_open() || in.size() < 0) {
        error = "cannot open the archive";
        return std::nullopt;
    }
    const auto file_size = static_cast<std::uint64_t>(in.size());
    // The end record sits in the last 22 bytes plus a comment of at most 65535.
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535 + 20);
    std::vector<unsigned char> tail(tail_size);
    if (!read_at(in, file_size - tail_size, tail.data(), tail.size())) {
        error = "cannot read the archive";
        return std::nullopt;
    }
    std::optional<std::size_t> end_record;
    for (std::size_t i = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; i-- > 0;) {
        if (u32(&tail[i]) == 0x06054b50) {
            end_record = i;
            break;
        }
    }
    if (!end_record) {
        error = "no ZIP central directory found";
        return std::nullopt;
    }
    const unsigned char* end = &tail[*end_record];
    std::uint64_t count = u16(end + 10);
    std::uint64_t directory_size = u32(end + 12);
    std::uint64_t directory_offset = u32(end + 16);
    if (*end_record >= 20 && u32(&tail[*end_record - 20]) == 0x07064b50) {
        const std::uint64_t zip64_end_offset = u64(&tail[*end_record - 20 + 8]);
        unsigned char zip64_end[56];
        if (!read_at(in, zip64_end_offset, zip64_end, sizeof zip64_end) || u32(zip64_end) != 0x06064b50) {
            error = "damaged ZIP64 end record";
            return std::nullopt;
        }
        count = u64(zip64_end + 32);
        directory_size = u64(zip64_end + 40);
        directory_offset = u64(zip64_end + 48);
    }
    if (directory_offset > file_size || directory_size > file_size - directory_offset) {
        error = "damaged ZIP central directory";
        return std::nullopt;
    }
    std::vector<unsigned char> directory(directory_size);
    if (!read_at(in, directory_offset, directory.data(), directory.size())) {
        error = "cannot read the ZIP central directory";
        return std::nullopt;
    }
    std::vector<ZipDirectoryEntry> entries;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 46 > directory.size() || u32(&directory[at]) != 0x02014b50) {
            error = "damaged ZIP central directory";
            return std::nullopt;
        }
        const unsigned char* header = &directory[at];
        entries.push_back(ZipDirectoryEntry{u16(header + 8), u16(header + 10)});
        at += 46 + static_cast<std::size_t>(u16(header + 28)) + u16(header + 30) + u16(header + 32);
    }
    return entries;
}

}  // namespace velmora
