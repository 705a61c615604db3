#include "tests/support/zip_builder.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <stdexcept>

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

std::uint16_t method_of(const ZipRecord& record)
{
    return record.method.value_or(record.deflate ? 8 : 0);
}

std::string packed(const ZipRecord& record)
{
    switch (method_of(record)) {
    case 8: return raw_deflate(record.content);
    case 12: return bzip2_stream(record.content);
    case 14: return zip_lzma_data(record.content, record.lzma_dictionary.value_or(1u << 20));
    default: return record.content;
    }
}

// LZMA data here always ends with its end marker, which bit 1 of the flags announces.
std::uint16_t flags_of(const ZipRecord& record)
{
    return method_of(record) == 14 ? static_cast<std::uint16_t>(record.flags | 0x0002) : record.flags;
}

}  // namespace

std::string bzip2_stream(const std::string& content)
{
    // bzip2's own bound: 1% more than the input, plus 600 bytes.
    std::string out(content.size() + content.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(content.data()),
                                 static_cast<unsigned>(content.size()), 9, 0, 0)
        != BZ_OK)
        throw std::runtime_error("bzip2 compression failed");
    out.resize(size);
    return out;
}

std::string zip_lzma_data(const std::string& content, std::uint32_t dictionary)
{
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 1);
    options.dict_size = 64 * 1024;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t properties[5];
    if (lzma_properties_encode(&filters[0], properties) != LZMA_OK)
        throw std::runtime_error("LZMA properties");
    for (int i = 0; i < 4; ++i)
        properties[1 + i] = static_cast<std::uint8_t>((dictionary >> (8 * i)) & 0xff);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        throw std::runtime_error("LZMA encoder");
    std::string out(content.size() + content.size() / 2 + 1024, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(content.data());
    stream.avail_in = content.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = out.size();
    const lzma_ret status = lzma_code(&stream, LZMA_FINISH);
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    if (status != LZMA_STREAM_END)
        throw std::runtime_error("LZMA compression failed");
    std::string header;
    put16(header, 0x0914);  // the version of the LZMA SDK that wrote it; readers ignore it
    put16(header, sizeof properties);
    header.append(reinterpret_cast<const char*>(properties), sizeof properties);
    return header + out;
}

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
        const std::string data = packed(record);
        const std::uint32_t recorded = record.recorded_size.value_or(static_cast<std::uint32_t>(record.content.size()));
        const auto crc = record.crc.value_or(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(record.content.data()), static_cast<uInt>(record.content.size()))));
        const std::string& local_name = record.local_name.value_or(record.name);
        placed.push_back({static_cast<std::uint32_t>(out.size()), crc, static_cast<std::uint32_t>(data.size())});
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags_of(record));
        put16(out, record.local_method.value_or(method_of(record)));
        put32(out, 0);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, recorded);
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
        put16(out, flags_of(record));
        put16(out, method_of(record));
        put32(out, 0);
        put32(out, placed[i].crc);
        put32(out, placed[i].compressed);
        put32(out, record.recorded_size.value_or(static_cast<std::uint32_t>(record.content.size())));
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
