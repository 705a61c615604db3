#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

/// One member of a test archive. Types: 'f' file, 'd' folder, 'l' symlink, 'h' hard link,
/// 'p' pipe, 'c' character device.
struct Member {
    std::string name;
    char type = 'f';
    std::string content;
    int mode = 0644;
    std::string link;
    std::optional<std::time_t> mtime;
};

/// One gzip member holding `bytes`, at the given compression level (0 stores the data).
std::string gzip_member(const std::string& bytes, int level = -1);

/// One gzip member of exactly `size` bytes holding `bytes` in stored blocks, padded out with
/// an extra field in its header, so that a test can place where the member ends. Throws when
/// `bytes` cannot fit in `size` or need more than the extra field's 64 KiB of padding.
std::string gzip_member_of_size(const std::string& bytes, std::size_t size);

/// The bytes of a tar archive ("pax", "gnutar" or "ustar"), not compressed.
std::string tar_bytes(const std::vector<Member>& members, const std::string& format = "pax");

/// Writes a tar archive ("pax", "gnutar" or "ustar"), gzip-compressed unless `gzip` is false.
void write_tar(const std::filesystem::path& path, const std::vector<Member>& members, const std::string& format = "pax",
               bool gzip = true);

/// Writes a ZIP archive with stored (or deflated) entries.
void write_zip(const std::filesystem::path& path, const std::vector<Member>& members, bool deflate = false);

/// Sets bits in the general-purpose flags of every entry of a stored ZIP archive.
void set_zip_flags(const std::filesystem::path& path, std::uint16_t flags);

/// Rewrites the method of every entry of a stored ZIP archive.
void set_zip_method(const std::filesystem::path& path, std::uint16_t method);

}  // namespace velmora::test
