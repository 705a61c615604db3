#include "installer/engine/archive_extract.h"

#include "installer/engine/confined_tree.h"
#ifdef VELMORA_HAVE_ISAL
#include "installer/engine/gzip_source.h"
#endif
#include "installer/engine/zip_directory.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace velmora {

namespace {

constexpr std::size_t read_block = 1024 * 1024;

struct ArchiveDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

std::string reader_error(archive* reader)
{
    const char* text = archive_error_string(reader);
    return text != nullptr ? text : "the archive cannot be read";
}

std::string with_name(const std::string& name, const std::string& reason)
{
    return name + ": " + reason;
}

bool is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

bool has_drive(const std::string& name)
{
    return name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
}

TreePath split_components(const std::string& name, bool drop_parent_components)
{
    TreePath parts;
    std::string current;
    auto flush = [&] {
        if (!current.empty() && current != "." && !(drop_parent_components && current == ".."))
            parts.push_back(current);
        current.clear();
    };
    for (char c : name) {
        if (is_separator(c))
            flush();
        else
            current.push_back(c);
    }
    flush();
    return parts;
}

ContentSource archive_content(archive* reader)
{
    return [reader](std::string_view& chunk, std::int64_t& offset, std::string& error) {
        const void* data = nullptr;
        size_t size = 0;
        la_int64_t at = 0;
        const int status = archive_read_data_block(reader, &data, &size, &at);
        if (status == ARCHIVE_EOF) {
            chunk = {};
            return true;
        }
        if (status < ARCHIVE_WARN) {
            error = reader_error(reader);
            return false;
        }
        chunk = std::string_view(static_cast<const char*>(data), size);
        offset = at;
        return true;
    };
}

ContentSource text_content(const std::string& text)
{
    return [text, done = false](std::string_view& chunk, std::int64_t& offset, std::string&) mutable {
        chunk = done ? std::string_view() : std::string_view(text);
        offset = 0;
        done = true;
        return true;
    };
}

std::optional<FileTime> entry_time(archive_entry* entry)
{
    if (!archive_entry_mtime_is_set(entry))
        return std::nullopt;
    return FileTime{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
}

// Group and other lose write, no set-id or sticky bits, the owner may always read and
// write, and without the owner's execute bit nobody executes.
std::uint32_t tamed_file_mode(std::uint32_t recorded)
{
    std::uint32_t mode = (recorded & 0777) & ~std::uint32_t{022};
    mode |= 0600;
    if ((mode & 0100) == 0)
        mode &= ~std::uint32_t{0111};
    return mode;
}

// A tar member name relative to the folder: leading separators go; a name still absolute is refused.
std::optional<TreePath> tar_member_path(const std::string& name, std::string& error)
{
    std::size_t start = 0;
    while (start < name.size() && is_separator(name[start]))
        ++start;
    const std::string relative = name.substr(start);
    if (has_drive(relative)) {
        error = with_name(name, "absolute names are refused");
        return std::nullopt;
    }
    return split_components(relative, false);
}

std::optional<std::string> extract_tar_member(ConfinedTree& tree, archive* reader, archive_entry* entry)
{
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    std::string error;
    const auto path = tar_member_path(name, error);
    if (!path)
        return error;
    const auto type = archive_entry_filetype(entry);
    const auto time = entry_time(entry);

    if (const char* hardlink = archive_entry_hardlink(entry)) {
        const std::string target = hardlink;
        if (target.empty() || is_separator(target.front()) || has_drive(target))
            return with_name(name, "a hard link to an absolute path is refused");
        const auto failure = tree.make_hardlink(*path, split_components(target, false),
                                                tamed_file_mode(archive_entry_perm(entry)), time);
        return failure ? std::optional<std::string>(with_name(name, *failure)) : std::nullopt;
    }
    std::optional<std::string> failure;
    switch (type) {
    case AE_IFDIR:
        failure = tree.make_directory(*path, time);
        break;
    case AE_IFREG:
        if (path->empty())
            return with_name(name, "not a file name");
        failure = tree.write_file(*path, archive_content(reader), tamed_file_mode(archive_entry_perm(entry)), time);
        break;
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        failure = tree.make_symlink(*path, target != nullptr ? target : "");
        break;
    }
    default:
        return with_name(name, "device files, pipes and other special files are refused");
    }
    return failure ? std::optional<std::string>(with_name(name, *failure)) : std::nullopt;
}

std::optional<std::string> extract_zip_entry(ConfinedTree& tree, archive* reader, archive_entry* entry)
{
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name != nullptr ? raw_name : "";
    if (has_drive(name))
        name.erase(0, 2);
    const TreePath path = split_components(name, true);
    if (path.empty())
        return std::nullopt;
    std::optional<std::string> failure;
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        failure = tree.make_directory(path);
        break;
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        failure = tree.write_file(path, text_content(target != nullptr ? target : ""), std::nullopt, std::nullopt);
        break;
    }
    default:
        failure = tree.write_file(path, archive_content(reader), std::nullopt, std::nullopt);
        break;
    }
    return failure ? std::optional<std::string>(with_name(raw_name != nullptr ? raw_name : "", *failure))
                   : std::nullopt;
}

std::optional<std::string> check_zip_directory(const std::filesystem::path& archive_path)
{
    std::string error;
    const auto entries = read_zip_directory(archive_path, error);
    if (!entries)
        return error;
    for (const auto& entry : *entries) {
        if ((entry.flags & 0x0001) != 0 || (entry.flags & 0x0040) != 0 || entry.method == 99)
            return std::string("encrypted entries are not supported");
        if (entry.method != 0 && entry.method != 8 && entry.method != 12 && entry.method != 14)
            return "unsupported compression method " + std::to_string(entry.method);
    }
    return std::nullopt;
}

template <class ExtractMember>
std::optional<std::string> extract_all(archive* reader, ConfinedTree& tree, ExtractMember extract_member,
                                       bool require_gzip)
{
    if (require_gzip && archive_filter_code(reader, 0) != ARCHIVE_FILTER_GZIP)
        return std::string("the archive is not gzip-compressed");
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return reader_error(reader);
        if (archive_entry_is_encrypted(entry))
            return std::string("encrypted entries are not supported");
        if (auto failure = extract_member(tree, reader, entry))
            return failure;
    }
    tree.finish_directory_times();
    if (archive_read_close(reader) != ARCHIVE_OK)
        return reader_error(reader);
    return std::nullopt;
}

int open_archive(archive* reader, const std::filesystem::path& archive_path)
{
#ifdef _WIN32
    return archive_read_open_filename_w(reader, archive_path.c_str(), read_block);
#else
    return archive_read_open_filename(reader, archive_path.c_str(), read_block);
#endif
}

}  // namespace

std::optional<std::string> extract_tar_gz(const std::filesystem::path& archive_path,
                                          const std::filesystem::path& destination)
{
    ArchiveReader reader(archive_read_new());
    archive_read_support_format_tar(reader.get());
#ifdef VELMORA_HAVE_ISAL
    // ISA-L inflates about twice as fast as zlib; libarchive then reads plain tar.
    GzipSource source(archive_path);
    if (!source.open_error().empty())
        return source.open_error();
    const auto read_block_of = [](archive* a, void* client, const void** block) -> la_ssize_t {
        auto* gzip = static_cast<GzipSource*>(client);
        const long size = gzip->read(block);
        if (size < 0)
            archive_set_error(a, -1, "%s", gzip->error().c_str());
        return size;
    };
    if (archive_read_open(reader.get(), &source, nullptr, read_block_of, nullptr) != ARCHIVE_OK)
        return reader_error(reader.get());
    const bool require_gzip_filter = false;
#else
    archive_read_support_filter_gzip(reader.get());
    if (open_archive(reader.get(), archive_path) != ARCHIVE_OK)
        return reader_error(reader.get());
    const bool require_gzip_filter = true;
#endif
    ConfinedTree tree(destination);
    if (auto failure = tree.open_error())
        return failure;
    return extract_all(reader.get(), tree, &extract_tar_member, require_gzip_filter);
}

std::optional<std::string> extract_zip(const std::filesystem::path& archive_path,
                                       const std::filesystem::path& destination)
{
    if (auto failure = check_zip_directory(archive_path))
        return failure;
    ArchiveReader reader(archive_read_new());
    archive_read_support_format_zip_seekable(reader.get());
    if (open_archive(reader.get(), archive_path) != ARCHIVE_OK)
        return reader_error(reader.get());
    ConfinedTree tree(destination);
    if (auto failure = tree.open_error())
        return failure;
    return extract_all(reader.get(), tree, &extract_zip_entry, false);
}

}  // namespace velmora
