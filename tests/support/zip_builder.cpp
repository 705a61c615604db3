#include "tests/support/zip_builder.h"

#include <zlib.h>

namespace velmora::test {

namespace {

void put16(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

std::string raw_deflate(const std::string& content)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(content.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

std::string pack_zip(const ZipLayout& layout)
{
    struct Placed {
        std::uint32_t offset;
        std::uint32_t crc;
        std::uint32_t compressed;
    };
    std::string out;
    std::vector<Placed> placed;
    for (const ZipRecord& record : layout.records) {
        const std::string data = record.deflate ? raw_deflate(record.content) : record.content;
        const auto crc = record.crc.value_or(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(record.content.data()), static_cast<uInt>(record.content.size()))));
        const std::string& local_name = record.local_name.value_or(record.name);
        placed.push_back({static_cast<std::uint32_t>(out.size()), crc, static_cast<std::uint32_t>(data.size())});
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, record.flags);
        put16(out, record.local_method.value_or(record.deflate ? 8 : 0));
        put32(out, 0);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, static_cast<std::uint32_t>(record.content.size()));
        put16(out, static_cast<std::uint32_t>(local_name.size()));
        put16(out, 0);
        out += local_name;
        out += data;
    }
    std::vector<std::size_t> order = layout.directory.value_or(std::vector<std::size_t>{});
    if (!layout.directory) {
        for (std::size_t i = 0; i < layout.records.size(); ++i)
            order.push_back(i);
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    for (const std::size_t i : order) {
        const ZipRecord& record = layout.records[i];
        put32(out, 0x02014b50);
        put16(out, (3 << 8) | 20);
        put16(out, 20);
        put16(out, record.flags);
        put16(out, record.deflate ? 8 : 0);
        put32(out, 0);
        put32(out, placed[i].crc);
        put32(out, placed[i].compressed);
        put32(out, static_cast<std::uint32_t>(record.content.size()));
        put16(out, static_cast<std::uint32_t>(record.name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, (0100644u << 16));
        put32(out, placed[i].offset);
        out += record.name;
    }
    const auto directory_size = static_cast<std::uint32_t>(out.size() - directory_offset);
    const std::uint16_t count = layout.counted.value_or(static_cast<std::uint16_t>(order.size()));
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, directory_size);
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

}  // namespace velmora::test
