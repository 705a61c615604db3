/*
 * Reaches files and folders under one install root on Windows by component lists instead of
 * ready-made path strings. Opening goes through walk_folders, which checks a component, joins it
 * to the path, opens the result and inspects that handle before going on to the next. The
 * constructor keeps two forms of the root: one for display, the other for system calls.
 * Classifying and removing entries work by name, so they first go through the same walk for the
 * parent. Failures come back as a reason or a Failure value, and "missing" is kept apart from
 * other errors so that callers can treat absence as normal.
 */
#include "installer/files/install_folder.h"

#include "installer/files/held_files.h"

#include "installer/platform/long_path.h"
#include "installer/platform/windows_text.h"

#include <windows.h>

#include <vector>

namespace velmora {

namespace {

constexpr const char* outside_reason = "the path leads outside the install folder";

HANDLE as_handle(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

// Opens one existing entry without following a reparse point. Folders are opened without
// FILE_SHARE_DELETE, so that none on the way can be renamed or replaced while held.
HANDLE open_entry(const std::filesystem::path& path, DWORD access, bool folder)
{
    // A file is opened without FILE_SHARE_WRITE: the open fails while another handle can write to
    // it, and no new writer can open it while it is being read.
    const DWORD share = folder ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ | FILE_SHARE_DELETE;
    HANDLE handle = INVALID_HANDLE_VALUE;
    retry_while_held([&] {
        // CreateFileW gives a handle to a folder only with FILE_FLAG_BACKUP_SEMANTICS. It is set
        // for files too, so a folder standing at a file's place still opens and open_file can say
        // that it is a folder.
        handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS
                                 | (folder ? 0 : FILE_FLAG_SEQUENTIAL_SCAN),
                             nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    // Callers read GetLastError straight after a failed open, so nothing that changes it may be
    // added between the last attempt and this return.
    return handle;
}

struct EntryInfo {
    bool ok = false;
    bool reparse = false;
    bool directory = false;
};

// Asks the open handle, not the path, so the answer is about the very object that was opened. When
// the query fails the other two flags stay false too, so callers must test `ok` before trusting
// them.
EntryInfo describe_entry(HANDLE handle)
{
    EntryInfo info;
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(handle, &data))
        return info;
    info.ok = true;
    info.reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    info.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return info;
}

// The system reports the first code when the last name is absent and the second when a folder
// before it is. Zero, the value Walk starts with, does not count as missing.
bool is_missing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Walks the first `count` components from the root, holding every folder on the way open
// and refusing reparse points (links, junctions, mount points). A component that carries a
// drive or a stream never gets here: the path rules refuse it.
struct Walk {
    // Owned by the Walk and closed in its destructor, so a Walk must not be copied: the copy would
    // close the same handles again.
    std::vector<HANDLE> held;
    std::filesystem::path path;
    // Stays 0 when a rule and not the system refused the path; is_missing(0) is false, so a
    // refused path is not reported as a missing one.
    DWORD error = 0;
    std::string reason;
    ~Walk()
    {
        for (HANDLE h : held)
            CloseHandle(h);
    }
};

bool walk_folders(const std::filesystem::path& root, const FolderPath& path, std::size_t count, bool create,
                  Walk& walk)
{
    walk.path = root;
    for (std::size_t i = 0; i < count; ++i) {
        // Must come before the join: operator/= throws away the left side when the right side is
        // absolute or names another drive.
        if (!is_plain_component(path[i])) {
            walk.reason = outside_reason;
            return false;
        }
        walk.path /= widen(path[i]);
        HANDLE folder = open_entry(walk.path, FILE_READ_ATTRIBUTES, true);
        if (folder == INVALID_HANDLE_VALUE && create && is_missing(GetLastError())) {
            // ERROR_ALREADY_EXISTS is accepted because someone else may create the folder between
            // the failed open and this call. Whatever stands there is then opened and inspected
            // like any other entry.
            if (!CreateDirectoryW(walk.path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                walk.error = GetLastError();
                walk.reason = describe_windows_error(walk.error);
                return false;
            }
            folder = open_entry(walk.path, FILE_READ_ATTRIBUTES, true);
        }
        if (folder == INVALID_HANDLE_VALUE) {
            walk.error = GetLastError();
            walk.reason = describe_windows_error(walk.error);
            return false;
        }
        // Stored before the checks below, so that the handle is closed by Walk on the refusing
        // returns as well.
        walk.held.push_back(folder);
        const EntryInfo info = describe_entry(folder);
        // A plain file in the middle of the path ends here with the ERROR_DIRECTORY text and
        // `error` still 0, so callers see a failure and not a missing entry.
        if (!info.ok || info.reparse || !info.directory) {
            walk.reason = info.reparse ? "a link or junction on the way is not followed"
                                       : describe_windows_error(ERROR_DIRECTORY);
            return false;
        }
    }
    return true;
}

}  // namespace

// The argument has no effect: the component walk is the one way of opening here, which is also why
// resolves_by_walk answers true.
void InstallFolder::force_component_walk(bool) {}

bool InstallFolder::resolves_by_walk()
{
    return true;
}

void NativeHandle::reset()
{
    if (value_ != invalid)
        CloseHandle(as_handle(value_));
    value_ = invalid;
}

std::filesystem::path system_form(const std::filesystem::path& folder)
{
    return extended_length_path(folder.wstring());
}

// Does not throw when the root cannot be opened: the cause is kept in open_error_ and
// root_missing_, and handle_ stays without a handle. system_root_ is built from root_, since the
// argument has been moved from, so root_ must be declared before it.
InstallFolder::InstallFolder(std::filesystem::path root)
    : root_(std::move(root)), system_root_(system_form(root_))
{
    HANDLE handle = open_entry(system_root_, FILE_READ_ATTRIBUTES, true);
    if (handle == INVALID_HANDLE_VALUE) {
        root_missing_ = is_missing(GetLastError());
        open_error_ = Failure{{}, windows_error(GetLastError())};
    }
    else
        handle_ = NativeHandle(reinterpret_cast<std::intptr_t>(handle));
}

InstallFolder::~InstallFolder() = default;

std::filesystem::path InstallFolder::native_path(const FolderPath& path) const
{
    std::filesystem::path full = root_;
    for (const auto& component : path)
        full /= widen(component);
    return full;
}

// Joins names without checking them or touching the disk. Code that passes the result to a system
// call must first have the components checked, as kind_of and listed_names do.
std::filesystem::path InstallFolder::system_path(const FolderPath& path) const
{
    std::filesystem::path full = system_root_;
    for (const auto& component : path)
        full /= widen(component);
    return full;
}

Opened InstallFolder::open_file(const FolderPath& path) const
{
    Opened result;
    Walk walk;
    // The walk covers all but the last component: for {"a", "b", "c.txt"} it opens "a" and "a\b",
    // and "c.txt" is opened below. The empty test comes first because size() - 1 would wrap around
    // on an empty path.
    if (path.empty() || !walk_folders(system_root_, path, path.size() - 1, false, walk)) {
        result.missing = is_missing(walk.error);
        result.reason = path.empty() ? "not a file name" : walk.reason;
        return result;
    }
    if (!is_plain_component(path.back())) {
        result.reason = outside_reason;
        return result;
    }
    const std::filesystem::path full = walk.path / widen(path.back());
    HANDLE file = open_entry(full, GENERIC_READ, false);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        result.missing = is_missing(code);
        result.reason = describe_windows_error(code);
        return result;
    }
    // Takes ownership before the checks, so a refused entry is closed on return.
    NativeHandle owned(reinterpret_cast<std::intptr_t>(file));
    const EntryInfo info = describe_entry(file);
    // Reparse points are refused here because open_entry opens the link itself. GetFileType turns
    // away devices and pipes.
    if (!info.ok || info.reparse || info.directory || GetFileType(file) != FILE_TYPE_DISK) {
        result.reason = info.directory ? "it is a folder" : "not a regular file";
        return result;
    }
    result.handle = std::move(owned);
    return result;
}

Opened InstallFolder::open_folder(const FolderPath& path, bool create) const
{
    Opened result;
    Walk walk;
    if (!walk_folders(system_root_, path, path.size(), create, walk)) {
        result.missing = is_missing(walk.error);
        result.reason = walk.reason;
        return result;
    }
    // The walk's handles close when this method returns, so the caller gets one of its own. An
    // empty path walks nothing and opens the root.
    HANDLE folder = open_entry(walk.path, FILE_READ_ATTRIBUTES, true);
    if (folder == INVALID_HANDLE_VALUE) {
        result.reason = describe_windows_error(GetLastError());
        return result;
    }
    result.handle = NativeHandle(reinterpret_cast<std::intptr_t>(folder));
    return result;
}

// Sets `error` only together with Kind::other. A missing parent counts as Kind::nothing, as a
// missing entry does.
InstallFolder::Kind InstallFolder::kind_of(const FolderPath& path, std::string& error) const
{
    Opened parent = open_parent(path, false);
    if (!parent.ok()) {
        if (parent.missing)
            return Kind::nothing;
        error = parent.reason;
        return Kind::other;
    }
    if (!is_plain_component(path.back())) {
        error = outside_reason;
        return Kind::other;
    }
    // For a link this gives the attributes of the link itself, not of its target.
    const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (is_missing(GetLastError()))
            return Kind::nothing;
        error = describe_windows_error(GetLastError());
        return Kind::other;
    }
    // Tested before the directory bit because a junction or folder link carries both; in the other
    // order remove_folder would take it for a real folder.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Kind::link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::folder : Kind::file;
}

std::optional<Failure> InstallFolder::remove_file(const FolderPath& path) const
{
    std::string error;
    const Kind kind = kind_of(path, error);
    if (kind == Kind::folder)
        return Failure{"it is a folder"};
    if (kind == Kind::other && !error.empty())
        return Failure{error};
    // The parent handle inside kind_of was closed when it returned, so the parent is opened again
    // and kept through the deletion. An absent file also gets this far, and the failed delete is
    // returned as a Failure.
    Opened parent = open_parent(path, false);
    if (!parent.ok())
        return Failure{parent.reason};
    const std::filesystem::path target = system_path(path);
    if (!retry_while_held([&] { return DeleteFileW(target.c_str()) != 0; }))
        return Failure{{}, windows_error(GetLastError())};
    return std::nullopt;
}

std::optional<Failure> InstallFolder::remove_folder(const FolderPath& path) const
{
    if (path.empty())
        return Failure{"the install folder itself is not removed through its handle"};
    std::string error;
    const Kind kind = kind_of(path, error);
    if (kind == Kind::nothing)
        return Failure{"it does not exist"};
    // `error` is empty when the entry is a file or a link, hence the fallback text.
    if (kind != Kind::folder)
        return Failure{error.empty() ? std::string("it is not a folder") : error};
    // The exact private name may be removed; another spelling that reaches the same folder is
    // refused. Only a single component can name it, as it lies directly in the root.
    if (path.size() == 1 && path.front() != private_folder_name && reaches_private_folder(Profile{"nt"}, path.front()))
        return Failure{"the installer's own folder is not reached by such a name"};
    const std::filesystem::path target = system_path(path);
    // RemoveDirectoryW removes an empty folder only; kind_of refused a reparse point above.
    if (!retry_while_held([&] { return RemoveDirectoryW(target.c_str()) != 0; }))
        return Failure{{}, windows_error(GetLastError())};
    return std::nullopt;
}

// No target is read back here, so LinkSweep::after_unpack adds nothing to its record, and
// LinkSweep::check forgets a recorded link without removing it.
std::optional<std::string> InstallFolder::link_target(const FolderPath&) const
{
    return std::nullopt;
}

std::optional<Failure> InstallFolder::check_link(const FolderPath&) const
{
    // Nothing on this side follows a reparse point, and a link is made only where its
    // target resolves inside by names alone.
    return std::nullopt;
}

std::vector<FolderPath> InstallFolder::links() const
{
    return {};
}

bool InstallFolder::is_private_place(std::intptr_t parent, const std::string& name) const
{
    // The walk follows no reparse point and the path rules take no "..", so a folder is where
    // its name says: only the root holds the private folder.
    BY_HANDLE_FILE_INFORMATION at{};
    BY_HANDLE_FILE_INFORMATION root{};
    // If either folder cannot be identified the place counts as private, the more cautious answer.
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(parent), &at)
        || !GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_.get()), &root))
        return true;
    // Volume serial and file index together identify a folder whatever path led to it. The private
    // name inside a subfolder gives false, because the parent's index differs from the root's.
    const bool at_root = at.dwVolumeSerialNumber == root.dwVolumeSerialNumber
                         && at.nFileIndexHigh == root.nFileIndexHigh && at.nFileIndexLow == root.nFileIndexLow;
    return at_root && reaches_private_folder(Profile{"nt"}, name);
}

namespace {

// The names in the folder at `path` but "." and "..", each kept when `keep(its find data)`
// says so. The folder is held open through the walk while it is listed, so it cannot be swapped.
template <class Keep>
std::vector<std::string> listed_names(const InstallFolder& install_folder, const FolderPath& path, Keep keep)
{
    std::vector<std::string> names;
    // Must stay a named local, so that the handle lives until the listing ends. A folder that
    // cannot be opened gives an empty list, which callers cannot tell from an empty folder.
    Opened folder = install_folder.open_folder(path, false);
    if (!folder.ok())
        return names;
    const std::filesystem::path pattern = install_folder.system_path(path) / L"*";
    WIN32_FIND_DATAW found{};
    // FindExInfoBasic leaves out the short 8.3 names, which are not used here.
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L".." && keep(found))
            names.push_back(narrow(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

}  // namespace

std::vector<std::string> InstallFolder::file_names(const FolderPath& path) const
{
    return listed_names(*this, path, [](const WIN32_FIND_DATAW& found) {
        // One of these bits is enough to drop an entry, so a link to a file is left out, while a
        // file marked read-only or hidden is still listed.
        constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        return (found.dwFileAttributes & not_plain) == 0;
    });
}

std::vector<std::string> InstallFolder::entry_names(const FolderPath& path) const
{
    return listed_names(*this, path, [](const WIN32_FIND_DATAW&) { return true; });
}

}  // namespace velmora
