#include "installer/engine/uninstall.h"

#include "installer/base/log.h"
#include "installer/digest/file_digest.h"
#include "installer/files/folder_lock.h"
#include "installer/files/private_folder.h"
#include "installer/platform/file_system_root.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

namespace velmora {

namespace {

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
    /// The recorded files that could not be removed, for the record kept after a partial removal.
    const std::map<FolderPath, RecordedFile>& left() const { return left_; }

    /// Whether the removal was asked to stop; noted in the report once it is.
    bool stopped();

private:
    bool remove_one(const FolderPath& path);
    void could_not(const FolderPath& path, const std::string& reason);

    const RemovalRequest& request_;
    const InstallFolder& folder_;
    RemovalReport report_;
    std::map<FolderPath, RecordedFile> left_;
    std::set<FolderPath> reported_;
};

void Removal::could_not(const FolderPath& path, const std::string& reason)
{
    // A recorded file tried once, then met again in the sweep of the player's files, is one item.
    if (!reported_.insert(path).second)
        return;
    const std::string line = "Cannot remove " + render(folder_.native_path(path)) + ": " + reason;
    debug_print(line);
    report_.not_removed.push_back(line);
}

bool Removal::remove_one(const FolderPath& path)
{
    const auto failure = request_.remove_file ? request_.remove_file(folder_, path) : folder_.remove_file(path);
    if (failure) {
        could_not(path, failure->text());
        return false;
    }
    ++report_.removed;
    return true;
}

bool Removal::stopped()
{
    if (request_.cancellation != nullptr && request_.cancellation->requested())
        report_.stopped = true;
    return report_.stopped;
}

void Removal::remove_recorded(const InstallRecord& record)
{
    for (const auto& [path, file] : record.files) {
        // Between files: what is not reached stays the installer's, for the next removal.
        if (stopped()) {
            left_.emplace(path, file);
            continue;
        }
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
        if (request_.player_files) {
            const std::size_t failures = report_.not_removed.size();
            remove_entry(path);
            if (report_.not_removed.size() != failures)
                left_.emplace(path, file);
            continue;
        }
        // Only the very bytes the installer wrote go; a file that cannot be read to tell may be
        // the player's, and one held open is reported, not removed.
        const DigestResult now = hash_file(folder_, path);
        if (now.outcome == DigestResult::Outcome::missing)
            continue;
        if (now.outcome == DigestResult::Outcome::unreadable) {
            could_not(path, "it cannot be read to tell whether the player changed it: " + now.reason);
            left_.emplace(path, file);
            continue;
        }
        if (now.digest != file.sha256) {
            debug_print("Kept " + render(folder_.native_path(path)) + ": it changed since the installer wrote it.");
            ++report_.kept;
            continue;
        }
        // Never as a tree: what stands there now was checked to be the file the installer wrote.
        if (!remove_one(path))
            left_.emplace(path, file);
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

// Whether the private folder is a folder by its own name, or not there at all.
bool private_folder_stands_as_one(const InstallFolder& folder)
{
    std::string error;
    const InstallFolder::Kind kind = folder.kind_of(private_folder(), error);
    return kind == InstallFolder::Kind::folder || kind == InstallFolder::Kind::nothing;
}

// Whether `inner` is `outer` or lies below it, as the system finds them (case, links).
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    std::error_code error;
    for (std::filesystem::path at = inner;; at = at.parent_path()) {
        if (std::filesystem::equivalent(system_form(at), system_form(outer), error))
            return true;
        if (!at.has_relative_path() || at.parent_path() == at)
            return false;
    }
}

// A root, a protected folder, or one that holds a protected folder: a ticked box must never
// empty it, whatever record it holds.
bool too_wide_for_player_files(const RemovalRequest& request)
{
    const std::filesystem::path folder = request.folder.lexically_normal();
    if (is_file_system_root(folder))
        return true;
    // A network share (\\server\share) is the root of what it shares, and the device forms
    // (\\?\..., \\.\...) name whatever they like: neither is emptied wholesale.
    const std::string root = folder.root_name().string();
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (root.size() >= 2 && separator(root[0]) && separator(root[1])) {
        const std::filesystem::path below = folder.relative_path();
        if ((root.size() >= 3 && (root[2] == '?' || root[2] == '.')) || std::distance(below.begin(), below.end()) <= 1)
            return true;
    }
    return std::any_of(request.protected_folders.begin(), request.protected_folders.end(),
                       [&folder](const std::filesystem::path& kept) { return is_within(kept, folder); });
}

// Removes the install folder when nothing is left in it; a folder that is a link stays, as the
// folder it leads to is not this removal's.
void remove_folder_when_empty(const std::filesystem::path& folder, RemovalReport& report)
{
    std::error_code error;
    const std::filesystem::path system = system_form(folder);
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(system, error)))
        return;
    if (std::filesystem::remove(system, error)) {
        report.folder_removed = true;
        debug_print("Removed the folder " + render(folder) + ".");
    } else if (std::filesystem::exists(system, error)) {
        debug_print("Kept the folder " + render(folder) + ": files the installer did not write stay in it.");
    }
}

// The private folder, the lock file with it; where a held file cannot go (Windows), it is
// taken again once the lock is let go. These are the installer's own files: never the seam's,
// never kept as the player's. What could not go is added to `report`.
void remove_private_folder(const RemovalRequest& request, const InstallFolder& folder,
                           std::optional<FolderLock>& lock, RemovalReport& report)
{
    const RemovalRequest own{request.folder, request.profile, false, {}, {}, {}};
    Removal first(own, folder);
    first.remove_tree(private_folder());
    lock.reset();
    if (first.report().not_removed.empty())
        return;
    Removal again(own, folder);
    again.remove_tree(private_folder());
    for (const std::string& line : again.report().not_removed)
        report.not_removed.push_back(line);
}

// The removal inside a folder whose record was read, under the folder's lock: what the record
// lists (with the box, everything else but the private folder), the folders left empty, then
// the private folder. Where some of the installer's own files stay, `partial` is set and they
// are recorded instead, beside the installer's copy, so that the same removal can be started
// again once the programs that hold them are closed.
RemovalReport remove_recorded_install(const RemovalRequest& request, const InstallFolder& folder,
                                      const InstallRecord& record, bool& partial)
{
    std::optional<FolderLock> lock(std::in_place, folder);
    if (lock->held_elsewhere()) {
        debug_print("Another installer is working on " + render(request.folder) + ". Close it and try again.");
        RemovalReport refused;
        refused.refused = true;
        return refused;
    }
    RemovalRequest asked = request;
    if (asked.player_files && too_wide_for_player_files(request)) {
        debug_print("The player's files in " + render(request.folder)
                    + " stay: a removal never empties a root, the home folder or a folder that holds it.");
        asked.player_files = false;
    }
    Removal removal(asked, folder);
    removal.remove_recorded(record);
    if (asked.player_files) {
        for (const std::string& name : folder.entry_names({})) {
            if (removal.stopped())
                break;
            if (name != private_folder_name)
                removal.remove_entry({name});
        }
    }
    removal.remove_empty_folders(record);
    // Only the installer's own files left behind keep the way to remove them again: a player's
    // file that will not go, or a link on a recorded path, is the player's to see to.
    partial = !removal.left().empty();
    if (partial) {
        const InstallRecord left{removal.left(), record.runtime_folder, record.outside};
        if (const auto failure = write_install_record(folder, left))
            debug_print("Cannot write the install record: " + failure->text());
    } else {
        remove_private_folder(request, folder, lock, removal.report());
    }
    return std::move(removal.report());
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
    if (!private_folder_stands_as_one(opened)) {
        preview.record = RecordRead::Found::damaged;
        return preview;
    }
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
    bool partial = false;
    std::error_code error;
    if (std::filesystem::is_directory(system_form(request.folder), error)) {
        std::optional<InstallFolder> folder(std::in_place, request.folder);
        if (folder->open_error()) {
            report.not_removed.push_back("Cannot open " + render(request.folder) + ": " + folder->open_error()->text());
            debug_print(report.not_removed.back());
        } else if (!private_folder_stands_as_one(*folder)) {
            // A link or file in its place (planted, or the player's): a record read through it
            // would name what lies elsewhere in the folder.
            debug_print("The installer's own folder in " + render(request.folder)
                        + " is not a folder: no file of the folder is removed.");
        } else {
            const RecordRead read = read_install_record(*folder, request.profile);
            have_record = read.found == RecordRead::Found::record;
            record = read.record;
            if (read.found == RecordRead::Found::damaged)
                debug_print("The install record cannot be read: no file of the folder is removed on its word.");
            else if (read.found == RecordRead::Found::none)
                debug_print("No install record in " + render(request.folder) + ".");
            // Without a record the folder is left as it is, private folder and all: nothing in it is
            // known as the installer's (not even as a folder an installer made), and a lock taken
            // now would leave a folder of its own behind.
            if (have_record) {
                report = remove_recorded_install(request, *folder, record, partial);
                if (report.refused)
                    return report;
                folder.reset();
                remove_folder_when_empty(request.folder, report);
            }
        }
    } else {
        debug_print("The folder " + render(request.folder) + " does not exist.");
    }
    if (!have_record)
        debug_print("Without an install record only the shortcuts and entries the installer can tell as its own are removed.");
    if (partial) {
        debug_print("The shortcuts, menu entries and the uninstall entry stay until everything in the folder is removed.");
    } else if (request.outside) {
        for (std::string& line : request.outside(record.outside, have_record))
            report.not_removed.push_back(std::move(line));
    }
    if (report.kept != 0)
        debug_print("Kept " + std::to_string(report.kept) + " files the player changed.");
    if (report.stopped)
        debug_print("The removal was stopped: what is left stays recorded, to be removed by the next one.");
    debug_print(end_line(request, report));
    return report;
}

}  // namespace velmora
