#include "installer/files/confined_tree.h"

#include "installer/files/held_files.h"

#include "installer/platform/windows_text.h"

#include <windows.h>

#include <deque>

namespace velmora {

namespace {

FILETIME to_filetime(const FileTime& time)
{
    // FILETIME counts 100 ns steps from 1601-01-01.
    const std::uint64_t ticks = static_cast<std::uint64_t>(time.seconds + 11644473600LL) * 10000000ULL
                                + static_cast<std::uint64_t>(time.nanoseconds / 100);
    return FILETIME{static_cast<DWORD>(ticks & 0xffffffffULL), static_cast<DWORD>(ticks >> 32)};
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

// Windows links need rights most users lack and are rare in the runtime's archives, so this
// side never follows a link (a reparse point) at all: every path is resolved by its names alone
// and a link on the way ends the operation.
struct ConfinedTree::Native {
    std::filesystem::path root;
    std::optional<Failure> open_error;
    std::vector<std::pair<TreePath, FileTime>> directory_times;
    std::vector<TreePath> files_made;

    std::filesystem::path full(const TreePath& parts) const
    {
        std::filesystem::path path = root;
        for (const auto& part : parts)
            path /= widen(part);
        return path;
    }

    std::optional<TreePath> resolve(TreePath base, const TreePath& rest, std::string& error) const
    {
        for (const auto& part : rest) {
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                if (base.empty()) {
                    error = "the path leads outside the install folder";
                    return std::nullopt;
                }
                base.pop_back();
                continue;
            }
            // A drive, a stream or a device would take the joined path elsewhere.
            if (!component_allowed(Profile{"nt"}, part)) {
                error = "the path leads outside the install folder";
                return std::nullopt;
            }
            base.push_back(part);
            const DWORD attributes = GetFileAttributesW(full(base).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                error = "a link on the path is not followed";
                return std::nullopt;
            }
        }
        return base;
    }

    std::optional<Failure> create_folders(const TreePath& parts) const
    {
        TreePath current;
        for (const auto& part : parts) {
            current.push_back(part);
            if (!CreateDirectoryW(full(current).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return Failure{{}, windows_error(GetLastError())};
        }
        return std::nullopt;
    }

    std::optional<Failure> clear_entry(const std::filesystem::path& path) const
    {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return std::nullopt;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return Failure{{}, windows_error(ERROR_DIRECTORY)};
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        const bool removed = retry_while_held([&] {
            return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(path.c_str())
                                                                 : DeleteFileW(path.c_str()))
                   != 0;
        });
        return removed ? std::nullopt : std::optional<Failure>(Failure{{}, windows_error(GetLastError())});
    }

    // The real parts of an entry's location, with its folders created.
    std::optional<TreePath> prepare(const TreePath& path, std::string& error) const
    {
        auto resolved = resolve({}, path, error);
        if (!resolved || resolved->empty()) {
            if (error.empty())
                error = "not a file name";
            return std::nullopt;
        }
        if (auto failure = create_folders(TreePath(resolved->begin(), resolved->end() - 1))) {
            error = failure->text();
            return std::nullopt;
        }
        return resolved;
    }
};

ConfinedTree::ConfinedTree(const InstallFolder& folder) : native_(std::make_unique<Native>())
{
    native_->root = folder.system_root();
    native_->open_error = folder.open_error();
}

ConfinedTree::~ConfinedTree() = default;

std::optional<Failure> ConfinedTree::open_error() const
{
    return native_->open_error;
}

std::optional<Failure> ConfinedTree::make_directory(const TreePath& path, std::optional<FileTime> time)
{
    std::string error;
    auto resolved = native_->resolve({}, path, error);
    if (!resolved)
        return Failure{error};
    if (auto failure = native_->create_folders(*resolved))
        return failure;
    if (time)
        native_->directory_times.emplace_back(*resolved, *time);
    return std::nullopt;
}

std::optional<Failure> ConfinedTree::write_file(const TreePath& path, const ContentSource& content,
                                                std::optional<std::uint32_t>, std::optional<FileTime> time)
{
    std::string error;
    const auto resolved = native_->prepare(path, error);
    if (!resolved)
        return Failure{error};
    const std::filesystem::path target = native_->full(*resolved);
    if (auto failure = native_->clear_entry(target))
        return failure;
    Handle file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return Failure{{}, windows_error(GetLastError())};
    std::int64_t end = 0;
    for (;;) {
        std::string_view chunk;
        std::int64_t offset = 0;
        if (!content(chunk, offset, error))
            return Failure{error};
        if (chunk.empty())
            break;
        LARGE_INTEGER position{};
        position.QuadPart = offset;
        if (!SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN))
            return Failure{{}, windows_error(GetLastError())};
        DWORD written = 0;
        if (!WriteFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr))
            return Failure{{}, windows_error(GetLastError())};
        end = std::max(end, offset + static_cast<std::int64_t>(chunk.size()));
    }
    LARGE_INTEGER size{};
    size.QuadPart = end;
    if (!SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
        return Failure{{}, windows_error(GetLastError())};
    if (time) {
        const FILETIME stamp = to_filetime(*time);
        SetFileTime(file.get(), nullptr, &stamp, &stamp);
    }
    native_->files_made.push_back(*resolved);
    return std::nullopt;
}

std::optional<Failure> ConfinedTree::make_symlink(const TreePath& path, const std::string& target)
{
    if (target.empty() || target.front() == '/' || target.front() == '\\'
        || (target.size() >= 2 && target[1] == ':'))
        return Failure{"the link points to an absolute path (" + target + ")"};
    std::string error;
    const auto resolved = native_->prepare(path, error);
    if (!resolved)
        return Failure{error};
    TreePath target_parts;
    std::string part;
    for (char c : target + "/") {
        if (c == '/' || c == '\\') {
            target_parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    const auto target_resolved =
        native_->resolve(TreePath(resolved->begin(), resolved->end() - 1), target_parts, error);
    if (!target_resolved)
        return Failure{"the link points outside the install folder (" + target + ")"};
    const std::filesystem::path link = native_->full(*resolved);
    if (auto failure = native_->clear_entry(link))
        return failure;
    const DWORD target_attributes = GetFileAttributesW(native_->full(*target_resolved).c_str());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (target_attributes != INVALID_FILE_ATTRIBUTES && (target_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    std::wstring wide_target = widen(target);
    for (auto& c : wide_target) {
        if (c == L'/')
            c = L'\\';
    }
    if (!CreateSymbolicLinkW(link.c_str(), wide_target.c_str(), flags))
        return Failure{{}, windows_error(GetLastError())};
    return std::nullopt;
}

std::optional<Failure> ConfinedTree::make_hardlink(const TreePath& path, const TreePath& target,
                                                   std::optional<std::uint32_t>, std::optional<FileTime>)
{
    std::string error;
    const auto target_resolved = native_->resolve({}, target, error);
    if (!target_resolved || target_resolved->empty())
        return Failure{"the link's target lies outside the install folder"};
    const auto resolved = native_->prepare(path, error);
    if (!resolved)
        return Failure{error};
    const std::filesystem::path link = native_->full(*resolved);
    if (auto failure = native_->clear_entry(link))
        return failure;
    if (!CreateHardLinkW(link.c_str(), native_->full(*target_resolved).c_str(), nullptr))
        return Failure{{}, windows_error(GetLastError())};
    native_->files_made.push_back(*resolved);
    return std::nullopt;
}

void ConfinedTree::remove_entry(const TreePath& path)
{
    std::string error;
    const auto resolved = native_->resolve({}, path, error);
    if (!resolved || resolved->empty())
        return;
    const std::filesystem::path target = native_->full(*resolved);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES
        || ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0))
        return;
    native_->clear_entry(target);
}

void ConfinedTree::finish_directory_times()
{
    for (auto it = native_->directory_times.rbegin(); it != native_->directory_times.rend(); ++it) {
        Handle folder(CreateFileW(native_->full(it->first).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (folder.get() == INVALID_HANDLE_VALUE)
            continue;
        const FILETIME stamp = to_filetime(it->second);
        SetFileTime(folder.get(), nullptr, &stamp, &stamp);
    }
    native_->directory_times.clear();
}

std::optional<Failure> ConfinedTree::check_links()
{
    // Each link's target was checked against the tree when it was made, and no operation
    // here ever follows a reparse point, so a later member cannot turn one outward for us.
    return std::nullopt;
}

std::vector<TreePath> ConfinedTree::links_made() const
{
    // The install folder's walk refuses every reparse point here, so no link is followed by
    // the installer and none is swept: as InstallFolder::links(), nothing to look after.
    return {};
}

std::vector<TreePath> ConfinedTree::files_made() const
{
    return native_->files_made;
}

}  // namespace velmora
