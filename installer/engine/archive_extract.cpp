#include "installer/engine/archive_extract.h"

#ifdef _WIN32
#include "installer/windows_text.h"
#endif

#include "installer/engine/confined_tree.h"
#include "installer/engine/gzip_source.h"
#include "installer/engine/zip_archive.h"

#include <algorithm>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace velmora {

namespace {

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

// The member-name rules of the profile: on "nt" both separators, and a component with a
// ':' (a drive or a stream) refused; elsewhere '\\' and ':' are ordinary characters.
struct NameRules {
    bool nt = false;
    bool is_separator(char c) const { return c == '/' || (nt && c == '\\'); }
};

bool has_drive(const NameRules& rules, const std::string& name)
{
    return rules.nt && name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
}

// Splits a member name; none when a component carries a ':' on "nt".
std::optional<TreePath> split_components(const NameRules& rules, const std::string& name, bool drop_parent_components)
{
    TreePath parts;
    std::string current;
    bool refused = false;
    auto flush = [&] {
        if (rules.nt && current.find(':') != std::string::npos)
            refused = true;
        if (!current.empty() && current != "." && !(drop_parent_components && current == ".."))
            parts.push_back(current);
        current.clear();
    };
    for (char c : name) {
        if (rules.is_separator(c))
            flush();
        else
            current.push_back(c);
    }
    flush();
    if (refused)
        return std::nullopt;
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
std::optional<TreePath> tar_member_path(const NameRules& rules, const std::string& name, std::string& error)
{
    std::size_t start = 0;
    while (start < name.size() && rules.is_separator(name[start]))
        ++start;
    const std::string relative = name.substr(start);
    if (has_drive(rules, relative)) {
        error = with_name(name, "absolute names are refused");
        return std::nullopt;
    }
    auto parts = split_components(rules, relative, false);
    if (!parts)
        error = with_name(name, "names with a drive or a stream are refused");
    return parts;
}

// Member names as the tree takes them, UTF-8, or nothing. On Windows libarchive's narrow
// accessors give names in the ANSI code page, where most characters have no place, and its
// UTF-8 ones fail on them; the wide accessors do not.
#ifdef _WIN32
std::optional<std::string> utf8_of(const wchar_t* name)
{
    if (name == nullptr)
        return std::nullopt;
    return narrow(name);
}
std::optional<std::string> member_name(archive_entry* entry) { return utf8_of(archive_entry_pathname_w(entry)); }
std::optional<std::string> member_hardlink(archive_entry* entry) { return utf8_of(archive_entry_hardlink_w(entry)); }
std::optional<std::string> member_symlink(archive_entry* entry) { return utf8_of(archive_entry_symlink_w(entry)); }
#else
std::optional<std::string> utf8_of(const char* name)
{
    if (name == nullptr)
        return std::nullopt;
    return std::string(name);
}
std::optional<std::string> member_name(archive_entry* entry) { return utf8_of(archive_entry_pathname(entry)); }
std::optional<std::string> member_hardlink(archive_entry* entry) { return utf8_of(archive_entry_hardlink(entry)); }
std::optional<std::string> member_symlink(archive_entry* entry) { return utf8_of(archive_entry_symlink(entry)); }
#endif

std::optional<std::string> extract_tar_member(const NameRules& rules, ConfinedTree& tree, archive* reader,
                                              archive_entry* entry)
{
    const std::string name = member_name(entry).value_or("");
    std::string error;
    const auto path = tar_member_path(rules, name, error);
    if (!path)
        return error;
    const auto type = archive_entry_filetype(entry);
    const auto time = entry_time(entry);

    if (const auto hardlink = member_hardlink(entry)) {
        const std::string& target = *hardlink;
        if (target.empty() || rules.is_separator(target.front()) || has_drive(rules, target))
            return with_name(name, "a hard link to an absolute path is refused");
        const auto target_path = split_components(rules, target, false);
        if (!target_path)
            return with_name(name, "a hard link to a name with a drive or a stream is refused");
        const auto failure =
            tree.make_hardlink(*path, *target_path, tamed_file_mode(archive_entry_perm(entry)), time);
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
        failure = tree.make_symlink(*path, member_symlink(entry).value_or(""));
        break;
    }
    default:
        return with_name(name, "device files, pipes and other special files are refused");
    }
    return failure ? std::optional<std::string>(with_name(name, *failure)) : std::nullopt;
}

// A ZIP entry's place: drives and roots dropped, "." and ".." components dropped.
std::optional<TreePath> zip_entry_path(const NameRules& rules, const ZipEntry& entry, std::string& error)
{
    std::string name = entry.name;
    if (has_drive(rules, name))
        name.erase(0, 2);
    auto path = split_components(rules, name, true);
    if (!path)
        error = with_name(entry.name, "names with a drive or a stream are refused");
    return path;
}

ContentSource zip_content(ZipEntryReader& reader)
{
    return [&reader, position = std::int64_t{0}](std::string_view& chunk, std::int64_t& offset,
                                                  std::string& error) mutable {
        if (!reader.read(chunk, error))
            return false;
        offset = position;
        position += static_cast<std::int64_t>(chunk.size());
        return true;
    };
}

// The first pass: every entry is one the installer can extract, its local header agrees
// with the directory, and no two entries share bytes of the file.
std::optional<std::string> check_zip(FileReader& archive)
{
    std::string error;
    auto directory = ZipDirectory::open(archive, error);
    if (!directory)
        return error;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    ZipEntry entry;
    while (directory->next(entry, error)) {
        if (entry.is_encrypted())
            return std::string("encrypted entries are not supported");
        if (entry.method != 0 && entry.method != 8 && entry.method != 12 && entry.method != 14)
            return "unsupported compression method " + std::to_string(entry.method);
        const auto data = check_local_header(archive, entry, error);
        if (!data)
            return error;
        if (entry.compressed_size > directory->offset() || *data > directory->offset() - entry.compressed_size)
            return with_name(entry.name, "its data runs into the central directory");
        spans.emplace_back(entry.local_header_offset, *data + entry.compressed_size);
    }
    if (!error.empty())
        return error;
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second)
            return std::string("two entries share the same bytes of the archive");
    }
    return std::nullopt;
}

template <class ExtractMember>
std::optional<std::string> extract_all(archive* reader, ConfinedTree& tree, const NameRules& rules,
                                       ExtractMember extract_member)
{
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return reader_error(reader);
        if (archive_entry_is_encrypted(entry))
            return std::string("encrypted entries are not supported");
        if (auto failure = extract_member(rules, tree, reader, entry))
            return failure;
    }
    tree.finish_directory_times();
    if (archive_read_close(reader) != ARCHIVE_OK)
        return reader_error(reader);
    return std::nullopt;
}

NameRules rules_of(const Profile& profile)
{
    return NameRules{profile.is_nt()};
}

}  // namespace

std::optional<std::string> extract_tar_gz(FileReader& archive_file, ConfinedTree& tree, const Profile& profile,
                                          GzipSource::Inflater inflater)
{
    if (auto failure = tree.open_error())
        return failure;
    GzipSource source(archive_file, inflater);
    if (!source.open_error().empty())
        return source.open_error();
    ArchiveReader reader(archive_read_new());
    archive_read_support_format_tar(reader.get());
#ifdef _WIN32
    // Names that carry no character set of their own (ustar, GNU) are read as UTF-8, as the
    // Linux tools that make release archives write them, not in the ANSI code page.
    archive_read_set_options(reader.get(), "tar:hdrcharset=UTF-8");
#endif
    const auto read_block_of = [](archive* a, void* client, const void** block) -> la_ssize_t {
        auto* gzip = static_cast<GzipSource*>(client);
        const long size = gzip->read(block);
        if (size < 0)
            archive_set_error(a, -1, "%s", gzip->error().c_str());
        return size;
    };
    if (archive_read_open(reader.get(), &source, nullptr, read_block_of, nullptr) != ARCHIVE_OK)
        return reader_error(reader.get());
    auto failure = extract_all(reader.get(), tree, rules_of(profile), &extract_tar_member);
    if (!failure) {
        // The tar end marker is not the end of the data: the gzip trailers that follow it
        // carry the checksums, and an archive is whole only once they have been checked.
        const void* block = nullptr;
        long size = 0;
        while ((size = source.read(&block)) > 0) {
        }
        if (size < 0)
            failure = source.error();
    }
    if (auto escaped = tree.check_links(); escaped && !failure)
        failure = escaped;
    return failure;
}

std::optional<std::string> extract_zip(FileReader& archive_file, ConfinedTree& tree, const Profile& profile)
{
    if (auto failure = tree.open_error())
        return failure;
    if (!archive_file.is_open())
        return archive_file.error();
    // The central directory is the one authority: checked whole first, then extracted in
    // its order, each entry's data checked against its size and CRC-32 as it is written.
    if (auto failure = check_zip(archive_file))
        return failure;
    std::string error;
    auto directory = ZipDirectory::open(archive_file, error);
    if (!directory)
        return error;
    const NameRules rules = rules_of(profile);
    std::optional<std::string> failure;
    ZipEntry entry;
    while (!failure && directory->next(entry, error)) {
        const auto path = zip_entry_path(rules, entry, error);
        if (!path) {
            failure = error;
            break;
        }
        if (path->empty())
            continue;
        if (entry.is_directory()) {
            if (auto made = tree.make_directory(*path))
                failure = with_name(entry.name, *made);
            continue;
        }
        const auto data = check_local_header(archive_file, entry, error);
        if (!data) {
            failure = error;
            break;
        }
        ZipEntryReader reader(archive_file, entry, *data);
        if (auto written = tree.write_file(*path, zip_content(reader), std::nullopt, std::nullopt))
            failure = with_name(entry.name, *written);
    }
    if (!failure && !error.empty())
        failure = error;
    tree.finish_directory_times();
    if (auto escaped = tree.check_links(); escaped && !failure)
        failure = escaped;
    return failure;
}

std::optional<std::string> extract_tar_gz(const std::filesystem::path& archive_path,
                                          const std::filesystem::path& destination)
{
    FileReader file(archive_path);
    const InstallFolder folder(destination);
    ConfinedTree tree(folder);
    return extract_tar_gz(file, tree, Profile::current());
}

std::optional<std::string> extract_zip(const std::filesystem::path& archive_path,
                                       const std::filesystem::path& destination)
{
    FileReader file(archive_path);
    const InstallFolder folder(destination);
    ConfinedTree tree(folder);
    return extract_zip(file, tree, Profile::current());
}

}  // namespace velmora
