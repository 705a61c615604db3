#include "tests/support/archives.h"

#include "tests/support/temp_dir.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>

namespace velmora::test {

namespace {

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

void write_members(archive* writer, const std::vector<Member>& members)
{
    for (const Member& member : members) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(member.mode));
        archive_entry_set_mtime(entry.get(), member.mtime.value_or(1700000000), 0);
        archive_entry_set_uid(entry.get(), 4242);
        archive_entry_set_gid(entry.get(), 4242);
        switch (member.type) {
        case 'd': archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
        case 'l':
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), member.link.c_str());
            break;
        case 'h':
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), member.link.c_str());
            break;
        case 'p': archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
        case 'c':
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        default:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.content.size()));
        }
        if (archive_write_header(writer, entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer));
        if (member.type == 'f' && !member.content.empty())
            archive_write_data(writer, member.content.data(), member.content.size());
    }
}

void patch_headers(const std::filesystem::path& path, std::uint16_t flags, std::optional<std::uint16_t> method)
{
    std::string bytes = read_file(path);
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]))
               | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8
               | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16
               | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    auto patch = [&](std::size_t flags_at) {
        bytes[flags_at] = static_cast<char>(static_cast<unsigned char>(bytes[flags_at]) | (flags & 0xff));
        bytes[flags_at + 1] = static_cast<char>(static_cast<unsigned char>(bytes[flags_at + 1]) | (flags >> 8));
        if (method) {
            bytes[flags_at + 2] = static_cast<char>(*method & 0xff);
            bytes[flags_at + 3] = static_cast<char>(*method >> 8);
        }
    };
    for (std::size_t at = 0; at + 12 < bytes.size(); ++at) {
        if (u32(at) == 0x04034b50)
            patch(at + 6);
        else if (u32(at) == 0x02014b50)
            patch(at + 8);
    }
    write_file(path, bytes);
}

}  // namespace

std::string gzip_member(const std::string& bytes, int level)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(compressBound(static_cast<uLong>(bytes.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string gzip_member_of_size(const std::string& bytes, std::size_t size)
{
    z_stream stream{};
    deflateInit2(&stream, 0, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string deflated(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
    stream.avail_out = static_cast<uInt>(deflated.size());
    deflate(&stream, Z_FINISH);
    deflated.resize(stream.total_out);
    deflateEnd(&stream);
    // Fixed header, the extra field's length, the data, the trailer.
    const std::size_t bare = 10 + 2 + deflated.size() + 8;
    if (size < bare || size - bare > 0xffff)
        throw std::runtime_error("a gzip member of that size cannot hold those bytes");
    const std::size_t padding = size - bare;
    auto put = [](std::string& out, std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    std::string member = {'\x1f', '\x8b', 8, 4 /* FEXTRA */, 0, 0, 0, 0, 0, 3 /* Unix */};
    put(member, static_cast<std::uint32_t>(padding), 2);
    if (padding >= 4) {
        // One subfield of the layout the format gives them: two id bytes, a length, the bytes.
        member += "Vp";
        put(member, static_cast<std::uint32_t>(padding - 4), 2);
        member.append(padding - 4, '\0');
    } else {
        member.append(padding, '\0');
    }
    member += deflated;
    put(member, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                                 static_cast<uInt>(bytes.size()))), 4);
    put(member, static_cast<std::uint32_t>(bytes.size()), 4);
    return member;
}

std::string tar_bytes(const std::vector<Member>& members, const std::string& format)
{
    const TempDir work;
    write_tar(work / "a.tar", members, format, false);
    return read_file(work / "a.tar");
}

void write_tar(const std::filesystem::path& path, const std::vector<Member>& members, const std::string& format,
               bool gzip)
{
    Writer writer(archive_write_new(), &archive_write_free);
    if (format == "gnutar")
        archive_write_set_format_gnutar(writer.get());
    else if (format == "ustar")
        archive_write_set_format_ustar(writer.get());
    else
        archive_write_set_format_pax(writer.get());
    if (gzip)
        archive_write_add_filter_gzip(writer.get());
    if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer.get()));
    write_members(writer.get(), members);
    archive_write_close(writer.get());
}

void write_zip(const std::filesystem::path& path, const std::vector<Member>& members, bool deflate)
{
    Writer writer(archive_write_new(), &archive_write_free);
    archive_write_set_format_zip(writer.get());
    if (deflate)
        archive_write_zip_set_compression_deflate(writer.get());
    else
        archive_write_zip_set_compression_store(writer.get());
    if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer.get()));
    write_members(writer.get(), members);
    archive_write_close(writer.get());
}

void set_zip_flags(const std::filesystem::path& path, std::uint16_t flags)
{
    patch_headers(path, flags, std::nullopt);
}

void set_zip_method(const std::filesystem::path& path, std::uint16_t method)
{
    patch_headers(path, 0, method);
}

}  // namespace velmora::test
