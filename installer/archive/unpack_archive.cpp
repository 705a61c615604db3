/*
 * Chooses an archive format from a file name, adds up the sizes a ZIP claims, and passes an opened
 * archive to the extractor for its kind. The size estimate walks the ZIP directory without
 * inflating data, so it is the archive's claim and not a measurement. Both paths open the file
 * afresh from the folder and path they are given.
 */
#include "installer/archive/unpack_archive.h"

#include "installer/archive/archive_extract.h"
#include "installer/archive/zip_archive.h"
#include "installer/files/file_reader.h"

namespace velmora {

namespace {

std::string_view last_component(std::string_view name)
{
    const auto separator = name.find_last_of("/\\");
    return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

}  // namespace

ArchiveKind archive_kind(std::string_view name)
{
    const std::string_view last = last_component(name);
    constexpr std::string_view tar_gz = ".tar.gz";
    if (last.ends_with(tar_gz)) {
        // Something other than dots has to stand before the extension: "a.tar.gz" passes, while
        // ".tar.gz" and "..tar.gz" end up as unknown.
        const std::string_view before = last.substr(0, last.size() - tar_gz.size());
        if (before.find_first_not_of('.') != std::string_view::npos)
            return ArchiveKind::tar_gz;
    }
    if (last.ends_with(".zip") && last.size() > 4)
        return ArchiveKind::zip;
    return ArchiveKind::unknown;
}

std::optional<std::uint64_t> unpacked_size(const InstallFolder& folder, const FolderPath& path, ArchiveKind kind)
{
    if (kind != ArchiveKind::zip)
        return std::nullopt;
    FileReader archive(folder, path);
    if (!archive.is_open())
        return std::nullopt;
    std::string error;
    auto directory = ZipDirectory::open(archive, error);
    if (!directory)
        return std::nullopt;
    std::uint64_t total = 0;
    ZipEntry entry;
    // The sum sticks at UINT64_MAX instead of wrapping round to a small, harmless-looking total.
    while (directory->next(entry, error))
        total = entry.uncompressed_size > UINT64_MAX - total ? UINT64_MAX : total + entry.uncompressed_size;
    // next() returns false at the end and on damage alike; the error text tells them apart.
    if (!error.empty())
        return std::nullopt;
    return total;
}

std::optional<Failure> unpack_archive(const InstallFolder& folder, ConfinedTree& tree, const FolderPath& path,
                                      ArchiveKind kind, const Profile& profile)
{
    FileReader archive(folder, path);
    if (!archive.is_open())
        return Failure{archive.error()};
    if (kind == ArchiveKind::tar_gz)
        return extract_tar_gz(archive, tree, profile);
    return extract_zip(archive, tree, profile);
}

}  // namespace velmora
