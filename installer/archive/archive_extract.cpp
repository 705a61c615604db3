#include "installer/archive/archive_extract.h"

#ifdef _WIN32
#include "installer/platform/windows_text.h"
#endif

#include "installer/files/confined_tree.h"
#include "installer/archive/gzip_source.h"
#include "installer/archive/zip_archive.h"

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
// ':' (a drive or a stream) refused; elsewhere '\\' and ':' are ordinary characters. Every
// named component must be one the system takes exactly as written (no NUL byte, and on
// "nt" no device name or character Windows would drop or map).
struct NameRules {
    Profile profile;
    bool nt() const { return profile.is_nt(); }
    bool is_separator(char c) const { return c == '/' || (nt() && c == '\\'); }
};

bool has_drive(const NameRules& rules, const std::string& name)
{
    return rules.nt() && name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
}

// Splits a member name; none when a named component is one the profile refuses.
std::optional<TreePath> split_components(const NameRules& rules, const std::string& name, bool drop_parent_components)
{
    TreePath parts;
    std::string current;
    bool refused = false;
    auto flush = [&] {
        if (!current.empty() && current != "." && current != "..")
            refused = refused || !component_allowed(rules.profile, current);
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

// One archive's extraction: its name rules, what it may write in all, and what it has
// written so far, so that a failure can take it back.
struct Extraction {
    NameRules rules;
    ConfinedTree& tree;
    std::uint64_t byte_limit = 0;
    std::uint64_t bytes_used = 0;
    std::vector<TreePath> written;

    // Every member costs at least a header's worth, so that a stream of empty members is
    // bounded like one of full ones.
    bool charge(std::uint64_t bytes)
    {
        bytes_used += bytes;
        return bytes_used <= byte_limit;
    }
    std::string over_limit() const
    {
        return "the archive would write more than " + std::to_string(byte_limit) + " bytes";
    }
};

constexpr std::uint64_t member_cost = 512;
constexpr std::uint64_t most_bytes_per_archive = std::uint64_t{16} << 30;
constexpr std::uint64_t most_bytes_per_archive_byte = 1000;

// What one archive may write: a thousand times its own size (well beyond what deflate,
// bzip2 or LZMA give real files), and never more than 16 GiB.
std::uint64_t byte_limit_for(std::int64_t archive_size)
{
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(archive_size, 0));
    if (size > most_bytes_per_archive / most_bytes_per_archive_byte)
        return most_bytes_per_archive;
    return std::max<std::uint64_t>(size * most_bytes_per_archive_byte, member_cost);
}

// A member's content in order and within the archive's limit. Chunks that skip ahead
// would leave holes: a sparse file whose apparent size has no bound in the archive.
ContentSource within_limits(ContentSource content, Extraction& extraction)
{
    return [content = std::move(content), &extraction, position = std::int64_t{0}](
               std::string_view& chunk, std::int64_t& offset, std::string& error) mutable {
        if (!content(chunk, offset, error))
            return false;
        if (chunk.empty())
            return true;
        if (offset != position) {
            error = "sparse members are refused";
            return false;
        }
        position += static_cast<std::int64_t>(chunk.size());
        if (!extraction.charge(chunk.size())) {
            error = extraction.over_limit();
            return false;
        }
        return true;
    };
}

// Takes back every file and link the archive wrote, newest first, so that a damaged archive
// never leaves part of its content standing as if installed. Folders stay.
void take_back(Extraction& extraction)
{
    for (auto it = extraction.written.rbegin(); it != extraction.written.rend(); ++it)
        extraction.tree.remove_entry(*it);
    extraction.written.clear();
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
        error = with_name(name, "names with a drive, a stream, a device or a character the system cannot carry are refused");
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

std::optional<Failure> extract_tar_member(Extraction& extraction, archive* reader, archive_entry* entry)
{
    const NameRules& rules = extraction.rules;
    ConfinedTree& tree = extraction.tree;
    const std::string name = member_name(entry).value_or("");
    std::string error;
    const auto path = tar_member_path(rules, name, error);
    if (!path)
        return Failure{error};
    if (!extraction.charge(member_cost))
        return Failure{with_name(name, extraction.over_limit())};
    const auto type = archive_entry_filetype(entry);
    const auto time = entry_time(entry);

    if (const auto hardlink = member_hardlink(entry)) {
        const std::string& target = *hardlink;
        if (target.empty() || rules.is_separator(target.front()) || has_drive(rules, target))
            return Failure{with_name(name, "a hard link to an absolute path is refused")};
        const auto target_path = split_components(rules, target, false);
        if (!target_path)
            return Failure{with_name(name, "a hard link to a name the system cannot carry is refused")};
        extraction.written.push_back(*path);
        const auto failure =
            tree.make_hardlink(*path, *target_path, tamed_file_mode(archive_entry_perm(entry)), time);
        return failure ? std::optional<Failure>(failure->about(name)) : std::nullopt;
    }
    std::optional<Failure> failure;
    switch (type) {
    case AE_IFDIR:
        failure = tree.make_directory(*path, time);
        break;
    case AE_IFREG:
        if (path->empty())
            return Failure{with_name(name, "not a file name")};
        // Holes have no bound in the archive: 142 bytes can claim terabytes.
        if (archive_entry_sparse_count(entry) > 0)
            return Failure{with_name(name, "sparse members are refused")};
        extraction.written.push_back(*path);
        failure = tree.write_file(*path, within_limits(archive_content(reader), extraction),
                                  tamed_file_mode(archive_entry_perm(entry)), time);
        break;
    case AE_IFLNK: {
        const std::string target = member_symlink(entry).value_or("");
        if (!split_components(rules, target, false))
            return Failure{with_name(name, "a link to a name the system cannot carry is refused")};
        extraction.written.push_back(*path);
        failure = tree.make_symlink(*path, target);
        break;
    }
    default:
        return Failure{with_name(name, "device files, pipes and other special files are refused")};
    }
    return failure ? std::optional<Failure>(failure->about(name)) : std::nullopt;
}

// A ZIP entry's place: drives and roots dropped, "." and ".." components dropped.
std::optional<TreePath> zip_entry_path(const NameRules& rules, const ZipEntry& entry, std::string& error)
{
    std::string name = entry.name;
    if (has_drive(rules, name))
        name.erase(0, 2);
    auto path = split_components(rules, name, true);
    if (!path)
        error = with_name(entry.name, "names with a drive, a stream, a device or a character the system cannot carry are refused");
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

std::optional<Failure> extract_all(archive* reader, Extraction& extraction)
{
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return Failure{reader_error(reader)};
        if (archive_entry_is_encrypted(entry))
            return Failure{"encrypted entries are not supported"};
        if (auto failure = extract_tar_member(extraction, reader, entry))
            return failure;
    }
    extraction.tree.finish_directory_times();
    if (archive_read_close(reader) != ARCHIVE_OK)
        return Failure{reader_error(reader)};
    return std::nullopt;
}

NameRules rules_of(const Profile& profile)
{
    return NameRules{profile};
}

}  // namespace

std::optional<Failure> extract_tar_gz(FileReader& archive_file, ConfinedTree& tree, const Profile& profile,
                                      GzipSource::Inflater inflater)
{
    if (auto failure = tree.open_error())
        return failure;
    GzipSource source(archive_file, inflater);
    if (!source.open_error().empty())
        return Failure{source.open_error()};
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
        return Failure{reader_error(reader.get())};
    Extraction extraction{rules_of(profile), tree, byte_limit_for(archive_file.size()), 0, {}};
    auto failure = extract_all(reader.get(), extraction);
    if (!failure) {
        // The tar end marker is not the end of the data: the gzip trailers that follow it
        // carry the checksums, and an archive is whole only once they have been checked.
        const void* block = nullptr;
        long size = 0;
        while ((size = source.read(&block)) > 0) {
        }
        if (size < 0)
            failure = Failure{source.error()};
    }
    if (auto escaped = tree.check_links(); escaped && !failure)
        failure = escaped;
    if (failure)
        take_back(extraction);
    return failure;
}

std::optional<Failure> extract_zip(FileReader& archive_file, ConfinedTree& tree, const Profile& profile)
{
    if (auto failure = tree.open_error())
        return failure;
    if (!archive_file.is_open())
        return Failure{archive_file.error()};
    // The central directory is the one authority: checked whole first, then extracted in
    // its order, each entry's data checked against its size and CRC-32 as it is written.
    if (auto failure = check_zip(archive_file))
        return Failure{*failure};
    std::string error;
    auto directory = ZipDirectory::open(archive_file, error);
    if (!directory)
        return Failure{error};
    Extraction extraction{rules_of(profile), tree, byte_limit_for(archive_file.size()), 0, {}};
    std::optional<Failure> failure;
    ZipEntry entry;
    while (!failure && directory->next(entry, error)) {
        const auto path = zip_entry_path(extraction.rules, entry, error);
        if (!path) {
            failure = Failure{error};
            break;
        }
        if (path->empty())
            continue;
        if (!extraction.charge(member_cost)) {
            failure = Failure{with_name(entry.name, extraction.over_limit())};
            break;
        }
        if (entry.is_directory()) {
            if (auto made = tree.make_directory(*path))
                failure = made->about(entry.name);
            continue;
        }
        const auto data = check_local_header(archive_file, entry, error);
        if (!data) {
            failure = Failure{error};
            break;
        }
        ZipEntryReader reader(archive_file, entry, *data);
        extraction.written.push_back(*path);
        if (auto written = tree.write_file(*path, within_limits(zip_content(reader), extraction), std::nullopt,
                                           std::nullopt))
            failure = written->about(entry.name);
    }
    if (!failure && !error.empty())
        failure = Failure{error};
    tree.finish_directory_times();
    if (auto escaped = tree.check_links(); escaped && !failure)
        failure = escaped;
    if (failure)
        take_back(extraction);
    return failure;
}

std::optional<Failure> extract_tar_gz(const std::filesystem::path& archive_path,
                                      const std::filesystem::path& destination)
{
    FileReader file(archive_path);
    const InstallFolder folder(destination);
    ConfinedTree tree(folder);
    return extract_tar_gz(file, tree, Profile::current());
}

std::optional<Failure> extract_zip(const std::filesystem::path& archive_path,
                                   const std::filesystem::path& destination)
{
    FileReader file(archive_path);
    const InstallFolder folder(destination);
    ConfinedTree tree(folder);
    return extract_zip(file, tree, Profile::current());
}

}  // namespace velmora
