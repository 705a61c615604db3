#include "installer/engine/stale_files.h"

#include "installer/base/log.h"
#include "installer/digest/file_digest.h"
#include "installer/files/file_identity.h"

#include <algorithm>
#include <optional>

namespace velmora {

namespace {

bool from_archive_of_this_release(const FolderPath& path, const RunFacts& facts)
{
    for (const UnpackedArchive& archive : facts.unpacked) {
        if (std::find(archive.files.begin(), archive.files.end(), path) != archive.files.end())
            return true;
    }
    return false;
}

}  // namespace

std::vector<FolderPath> dropped_files(const InstallRecord& previous, const RunFacts& facts)
{
    std::vector<FolderPath> dropped;
    for (const auto& [path, file] : previous.files) {
        if (file.archive.empty() && !facts.listed.contains(path) && !from_archive_of_this_release(path, facts))
            dropped.push_back(path);
    }
    return dropped;
}

void remove_dropped_files(const InstallFolder& folder, const InstallRecord& previous,
                          const std::vector<FolderPath>& dropped, const std::set<FolderPath>& listed)
{
    // The files the release's names lead to, looked at once and only when something may go.
    std::optional<std::set<FileIdentity>> listed_files;
    const auto is_listed_file = [&](const FileIdentity& identity) {
        if (!listed_files) {
            listed_files.emplace();
            for (const FolderPath& place : listed) {
                if (const auto listed_identity = file_identity(folder, place))
                    listed_files->insert(*listed_identity);
            }
        }
        return listed_files->contains(identity);
    };
    for (const FolderPath& path : dropped) {
        const auto recorded = previous.files.find(path);
        if (recorded == previous.files.end())
            continue;
        // Taken only as it stands: never through a link that an archive of the release made.
        if (obstacle_on_the_way(folder, path))
            continue;
        // Only the very bytes the installer wrote: a file the player changed is theirs now.
        const DigestResult now = hash_file(folder, path);
        if (now.outcome != DigestResult::Outcome::digest || now.digest != recorded->second.sha256)
            continue;
        // Another name of a file the release lists (its case changed, a short name): not dropped.
        const auto identity = file_identity(folder, path);
        if (!identity || is_listed_file(*identity))
            continue;
        if (auto failure = folder.remove_file(path))
            debug_print("Cannot remove " + render(folder.native_path(path)) + ", no longer part of the release: "
                        + failure->text());
        else
            debug_print("Removed " + render(folder.native_path(path)) + ", no longer part of the release.");
    }
}

}  // namespace velmora
