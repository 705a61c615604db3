#include "installer/engine/uninstall.h"

#include "installer/base/log.h"
#include "installer/digest/file_digest.h"
#include "installer/files/folder_lock.h"
#include "installer/files/private_folder.h"

#include <algorithm>
#include <system_error>

namespace velmora {

namespace {

// Why the path cannot be taken as the record names it: a link (or anything but a folder) on
// its way, which the removal never follows; none when every folder on the way is a folder.
std::optional<std::string> obstacle_on_the_way(const InstallFolder& folder, const FolderPath& path)
{
    FolderPath prefix;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        prefix.push_back(path[i]);
        std::string error;
        switch (folder.kind_of(prefix, error)) {
        case InstallFolder::Kind::folder: break;
        case InstallFolder::Kind::nothing: return std::nullopt;  // nothing stands there to remove
        case InstallFolder::Kind::link: return "a link stands on its way (" + joined(prefix) + ")";
        case InstallFolder::Kind::file:
        case InstallFolder::Kind::other: return error.empty() ? "something other than a folder stands on its way" : error;
        }
    }
    return std::nullopt;
}

class Removal {
public:
    Removal(const RemovalRequest& request, const InstallFolder& folder) : request_(request), folder_(folder) {}

    void remove_recorded(const InstallRecord& record);
    /// Everything below `path`, never following a link (a link is removed as itself).
    void remove_tree(const FolderPath& path);
    /// The entry at `path`: a folder with all it holds, anything else as itself.
    void remove_entry(const FolderPath& path);
    /// The folders that held recorded files, deepest first, where they are now empty.
    void remove_empty_folders(const InstallRecord& record);
    RemovalReport& report() { return report_; }

private:
    void remove_one(const FolderPath& path);
    void could_not(const FolderPath& path, const std::string& reason);

    const RemovalRequest& request_;
    const InstallFolder& folder_;
    RemovalReport report_;
};

void Removal::could_not(const FolderPath& path, const std::string& reason)
{
    const std::string line = "Cannot remove " + render(folder_.native_path(path)) + ": " + reason;
    debug_print(line);
    report_.not_removed.push_back(line);
}

void Removal::remove_one(const FolderPath& path)
{
    const auto failure = request_.remove_file ? request_.remove_file(folder_, path) : folder_.remove_file(path);
    if (failure)
        could_not(path, failure->text());
    else
        ++report_.removed;
}

void Removal::remove_recorded(const InstallRecord& record)
{
    for (const auto& [path, file] : record.files) {
        if (const auto obstacle = obstacle_on_the_way(folder_, path)) {
            could_not(path, *obstacle);
            continue;
        }
        std::string error;
        switch (folder_.kind_of(path, error)) {
        case InstallFolder::Kind::nothing: continue;
        case InstallFolder::Kind::file: break;
        case InstallFolder::Kind::link:
        case InstallFolder::Kind::folder:
        case InstallFolder::Kind::other:
            // Not the file the installer wrote: the player's, or gone with their own in its place.
            if (!request_.player_files) {
                ++report_.kept;
                continue;
            }
            if (!error.empty()) {
                could_not(path, error);
                continue;
            }
            break;
        }
        if (!request_.player_files) {
            const DigestResult now = hash_file(folder_, path);
            if (now.outcome == DigestResult::Outcome::digest && now.digest != file.sha256) {
                debug_print("Kept " + render(folder_.native_path(path)) + ": it changed since the installer wrote it.");
                ++report_.kept;
                continue;
            }
        }
        remove_entry(path);
    }
}

void Removal::remove_entry(const FolderPath& path)
{
    std::string error;
    if (folder_.kind_of(path, error) == InstallFolder::Kind::folder)
        remove_tree(path);
    else
        remove_one(path);
}

void Removal::remove_tree(const FolderPath& path)
{
    for (const std::string& name : folder_.entry_names(path)) {
        FolderPath entry = path;
        entry.push_back(name);
        remove_entry(entry);
    }
    if (path.empty())
        return;
    if (const auto failure = folder_.remove_folder(path))
        could_not(path, failure->text());
}

void Removal::remove_empty_folders(const InstallRecord& record)
{
    std::set<FolderPath> folders;
    for (const auto& [path, file] : record.files) {
        for (std::size_t length = 1; length < path.size(); ++length)
            folders.insert(FolderPath(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length)));
    }
    if (record.runtime_folder)
        folders.insert(*record.runtime_folder);
    std::vector<FolderPath> deepest_first(folders.begin(), folders.end());
    std::stable_sort(deepest_first.begin(), deepest_first.end(),
                     [](const FolderPath& a, const FolderPath& b) { return a.size() > b.size(); });
    for (const FolderPath& path : deepest_first) {
        std::string error;
        // Only a folder that is one by its own name: never one reached through a link.
        if (obstacle_on_the_way(folder_, path) || folder_.kind_of(path, error) != InstallFolder::Kind::folder)
            continue;
        if (folder_.entry_names(path).empty())
            folder_.remove_folder(path);
    }
}

std::string end_line(const RemovalRequest& request, const RemovalReport& report)
{
    if (report.not_removed.empty())
        return "Uninstall complete: " + std::to_string(report.removed) + " files removed from " + render(request.folder)
               + ".";
    return "Uninstall finished, but " + std::to_string(report.not_removed.size())
           + " items could not be removed; close the programs that use them and try again.";
}

}  // namespace

RemovalPreview preview_removal(const std::filesystem::path& folder, const Profile& profile)
{
    RemovalPreview preview;
    preview.folder = folder;
    std::error_code error;
    preview.folder_exists = std::filesystem::is_directory(system_form(folder), error);
    if (!preview.folder_exists)
        return preview;
    const InstallFolder opened(folder);
    if (opened.open_error())
        return preview;
    const RecordRead read = read_install_record(opened, profile);
    preview.record = read.found;
    preview.outside = read.record.outside;
    for (const auto& [path, file] : read.record.files) {
        std::string kind_error;
        if (!obstacle_on_the_way(opened, path) && opened.kind_of(path, kind_error) == InstallFolder::Kind::file)
            ++preview.files;
    }
    return preview;
}

RemovalReport remove_installation(const RemovalRequest& request)
{
    debug_print("Uninstalling from " + render(request.folder) + "...");
    RemovalReport report;
    InstallRecord record;
    bool have_record = false;
    std::error_code error;
    if (std::filesystem::is_directory(system_form(request.folder), error)) {
        std::optional<InstallFolder> folder(std::in_place, request.folder);
        if (folder->open_error()) {
            report.not_removed.push_back("Cannot open " + render(request.folder) + ": " + folder->open_error()->text());
            debug_print(report.not_removed.back());
        } else {
            const RecordRead read = read_install_record(*folder, request.profile);
            have_record = read.found == RecordRead::Found::record;
            record = read.record;
            if (read.found == RecordRead::Found::damaged)
                debug_print("The install record cannot be read: no file of the folder is removed on its word.");
            else if (read.found == RecordRead::Found::none)
                debug_print("No install record in " + render(request.folder) + ".");
            // Without a record the folder is left as it is, private folder and all: nothing in it is
            // known as the installer's, and a lock taken now would leave a folder of its own behind.
            if (have_record || request.player_files) {
                std::optional<FolderLock> lock(std::in_place, *folder);
                if (lock->held_elsewhere()) {
                    debug_print("Another installer is working on " + render(request.folder) + ". Close it and try again.");
                    report.refused = true;
                    return report;
                }
                Removal removal(request, *folder);
                removal.remove_recorded(record);
                if (request.player_files) {
                    for (const std::string& name : folder->entry_names({})) {
                        if (name != private_folder_name)
                            removal.remove_entry({name});
                    }
                }
                removal.remove_empty_folders(record);
                // The lock file goes with the private folder; where a held file cannot go (Windows),
                // it is taken again once the lock is let go. These are the installer's own files:
                // never the seam's, never kept as the player's.
                const RemovalRequest own{request.folder, request.profile, false, {}, {}};
                Removal private_removal(own, *folder);
                private_removal.remove_tree(private_folder());
                lock.reset();
                if (!private_removal.report().not_removed.empty()) {
                    Removal again(own, *folder);
                    again.remove_tree(private_folder());
                    for (const std::string& line : again.report().not_removed)
                        removal.report().not_removed.push_back(line);
                }
                report = std::move(removal.report());
                folder.reset();
                // Removes the folder only when nothing is left in it.
                if (std::filesystem::remove(system_form(request.folder), error)) {
                    report.folder_removed = true;
                    debug_print("Removed the folder " + render(request.folder) + ".");
                } else if (std::filesystem::exists(system_form(request.folder), error)) {
                    debug_print("Kept the folder " + render(request.folder) + ": files the installer did not write stay in it.");
                }
            }
        }
    } else {
        debug_print("The folder " + render(request.folder) + " does not exist.");
    }
    if (!have_record && !request.player_files)
        debug_print("Without an install record only the shortcuts and entries the installer can tell as its own are removed.");
    if (request.outside) {
        for (std::string& line : request.outside(record.outside, have_record))
            report.not_removed.push_back(std::move(line));
    }
    if (report.kept != 0)
        debug_print("Kept " + std::to_string(report.kept) + " files the player changed.");
    debug_print(end_line(request, report));
    return report;
}

}  // namespace velmora
