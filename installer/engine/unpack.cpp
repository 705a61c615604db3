#include "installer/engine/unpack.h"

#include "installer/engine/archive_extract.h"
#include "installer/engine/path_confinement.h"
#include "installer/log.h"

#include <system_error>

namespace velmora {

namespace {

std::string_view last_component(std::string_view name)
{
    const auto separator = name.find_last_of("/\\");
    return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

// The archive's path in the install folder; none, with a log line, for a name that leads out of it.
std::optional<std::filesystem::path> archive_path_of(const std::filesystem::path& install_dir, const std::string& name)
{
    const auto relative = confined_relative_path(name);
    if (!relative) {
        debug_print("Skipping " + name + ": the name leads outside the install folder.");
        return std::nullopt;
    }
    return install_dir / *relative;
}

}  // namespace

ArchiveKind archive_kind(std::string_view name)
{
    const std::string_view last = last_component(name);
    constexpr std::string_view tar_gz = ".tar.gz";
    if (last.ends_with(tar_gz)) {
        const std::string_view before = last.substr(0, last.size() - tar_gz.size());
        if (before.find_first_not_of('.') != std::string_view::npos)
            return ArchiveKind::tar_gz;
    }
    if (last.ends_with(".zip") && last.size() > 4)
        return ArchiveKind::zip;
    return ArchiveKind::unknown;
}

void unpack_downloads(const State& state, const std::vector<std::string>& files_to_unpack)
{
    const std::filesystem::path& install_dir = state.download_path;
    debug_print("Files to unpack: " + render(files_to_unpack));
    debug_print("Unpacking...");
    for (const std::string& name : files_to_unpack) {
        const auto found = archive_path_of(install_dir, name);
        if (!found)
            continue;
        const std::filesystem::path& archive_path = *found;
        const ArchiveKind kind = archive_kind(name);
        if (kind == ArchiveKind::unknown) {
            debug_print("Unknown archive format for " + render(archive_path) + ", skipping.");
            continue;
        }
        const auto failure = kind == ArchiveKind::tar_gz ? extract_tar_gz(archive_path, install_dir)
                                                         : extract_zip(archive_path, install_dir);
        if (failure)
            debug_print("Failed to unpack " + render(archive_path) + ": " + *failure);
        else
            debug_print("Unpacked " + render(archive_path) + " to " + render(install_dir));
    }
    if (!files_to_unpack.empty())
        debug_print("Unpacking complete.");

    debug_print("Cleaning up...");
    for (const std::string& name : files_to_unpack) {
        const auto found = archive_path_of(install_dir, name);
        if (!found)
            continue;
        const std::filesystem::path& archive_path = *found;
        std::error_code error;
        const auto status = std::filesystem::symlink_status(archive_path, error);
        if (!std::filesystem::exists(status)) {
            debug_print("File " + render(archive_path) + " does not exist, cannot remove.");
            continue;
        }
        if (std::filesystem::is_directory(status)) {
            debug_print("Cannot remove " + render(archive_path) + ": it is a folder.");
            continue;
        }
        if (std::filesystem::remove(archive_path, error))
            debug_print("Removed " + render(archive_path));
        else
            debug_print("Cannot remove " + render(archive_path) + ": " + error.message());
    }
    if (files_to_unpack.empty())
        debug_print("No files to unpack.");
}

}  // namespace velmora
