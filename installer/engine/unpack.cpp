#include "installer/engine/unpack.h"

#include "installer/engine/disk_space.h"

#include "installer/files/confined_tree.h"
#include "installer/files/install_folder.h"
#include "installer/files/link_sweep.h"
#include "installer/base/log.h"

#include <optional>

namespace velmora {

namespace {

// The archive's place in the install folder; none, with a log line, for a name that leads out of it.
std::optional<FolderPath> archive_path_of(const Profile& profile, const std::string& name)
{
    auto path = server_path(profile, name);
    if (!path)
        debug_print("Skipping " + name + ": the name leads outside the install folder.");
    return path;
}

}  // namespace

std::vector<UnpackedArchive> unpack_downloads(const State& state, const std::vector<std::string>& files_to_unpack,
                                              const Cancellation* cancellation)
{
    std::vector<UnpackedArchive> unpacked;
    const std::filesystem::path& install_dir = state.download_path;
    const InstallFolder folder(install_dir);
    // One tree for the whole step, so that the links of every archive are checked again
    // after each later one.
    ConfinedTree tree(folder);
    LinkSweep links(folder);
    debug_print("Files to unpack: " + render(files_to_unpack));
    debug_print("Unpacking...");
    for (const std::string& name : files_to_unpack) {
        // Between archives: one under way is finished, so that none stands half unpacked.
        if (cancellation != nullptr && cancellation->requested()) {
            debug_print("Not unpacking " + name + ": the install was cancelled.");
            unpacked.push_back(UnpackedArchive{name, {}, true});
            continue;
        }
        const auto found = archive_path_of(state.version, name);
        if (!found) {
            unpacked.push_back(UnpackedArchive{name, {}, true});
            continue;
        }
        const std::filesystem::path archive_path = folder.native_path(*found);
        const ArchiveKind kind = archive_kind(name);
        if (kind == ArchiveKind::unknown) {
            debug_print("Unknown archive format for " + render(archive_path) + ", skipping.");
            unpacked.push_back(UnpackedArchive{name, {}, true});
            continue;
        }
        // A ZIP names what it takes unpacked: too little room and nothing of it is written.
        if (const auto size = unpacked_size(folder, *found, kind)) {
            if (const auto short_of_room = lacking_room(folder, *size, name)) {
                debug_print(short_of_room->text());
                unpacked.push_back(UnpackedArchive{name, {}, true});
                continue;
            }
        }
        // The tree lists every file of the step; this archive's are those after the ones before it.
        const std::size_t written_before = tree.files_made().size();
        const auto failure = unpack_archive(folder, tree, *found, kind, state.version);
        const std::vector<FolderPath> written = tree.files_made();
        unpacked.push_back(UnpackedArchive{name, {written.begin() + static_cast<std::ptrdiff_t>(written_before), written.end()},
                                           failure.has_value()});
        if (failure)
            debug_print("Failed to unpack " + render(archive_path) + ": " + failure->text());
        else
            debug_print("Unpacked " + render(archive_path) + " to " + render(install_dir));
        // Links left by earlier runs, too: a folder this archive made may turn one outward.
        links.after_unpack(tree.links_made());
    }
    if (!files_to_unpack.empty())
        debug_print("Unpacking complete.");

    debug_print("Cleaning up...");
    for (const std::string& name : files_to_unpack) {
        const auto found = archive_path_of(state.version, name);
        if (!found)
            continue;
        const std::filesystem::path archive_path = folder.native_path(*found);
        std::string error;
        switch (folder.kind_of(*found, error)) {
        case InstallFolder::Kind::nothing:
            debug_print("File " + render(archive_path) + " does not exist, cannot remove.");
            continue;
        case InstallFolder::Kind::folder:
            debug_print("Cannot remove " + render(archive_path) + ": it is a folder.");
            continue;
        case InstallFolder::Kind::other:
            if (!error.empty()) {
                debug_print("Cannot remove " + render(archive_path) + ": " + error);
                continue;
            }
            break;
        default:
            break;
        }
        if (auto failure = folder.remove_file(*found))
            debug_print("Cannot remove " + render(archive_path) + ": " + failure->text());
        else
            debug_print("Removed " + render(archive_path));
    }
    if (files_to_unpack.empty())
        debug_print("No files to unpack.");
    return unpacked;
}

}  // namespace velmora
