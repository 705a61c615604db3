#include "installer/files/confined_tree.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

timespec to_timespec(const FileTime& time)
{
    timespec spec{};
    spec.tv_sec = static_cast<time_t>(time.seconds);
    spec.tv_nsec = time.nanoseconds;
    return spec;
}

// Where an open folder really is: "/proc/self/fd/N" names it without any link on the way.
std::optional<std::string> real_location(int fd)
{
    char buffer[4096];
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(name.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

// A link target that climbs above the folder by its text alone, seen from `depth` folders down.
bool climbs_out(const std::string& target, std::size_t depth)
{
    long level = static_cast<long>(depth);
    std::size_t start = 0;
    while (start <= target.size()) {
        const std::size_t end = std::min(target.find('/', start), target.size());
        const std::string_view component(target.data() + start, end - start);
        if (component == "..") {
            if (--level < 0)
                return true;
        } else if (!component.empty() && component != ".") {
            ++level;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

// What an archive is told when one of its members would land in the installer's own folder.
constexpr const char* private_refusal = "the installer's own folder is not an archive's to write";

struct ConfinedTree::Native {
    explicit Native(const InstallFolder& f) : folder(f) {}

    const InstallFolder& folder;
    // The folder of the last write, since the members of an archive mostly share folders.
    bool cache_valid = false;
    TreePath cached_request;
    NativeHandle cached_dir;
    std::vector<TreePath> links_made;
    std::vector<TreePath> files_made;
    std::vector<std::pair<TreePath, FileTime>> directory_times;

    void drop_cache() { cache_valid = false; }

    // The folder that will hold the last component of `path`, created when missing.
    int parent_of(const TreePath& path, std::string& error)
    {
        TreePath request(path.begin(), path.end() - 1);
        if (cache_valid && request == cached_request) {
            // The folder was checked when it was opened; the root holds the private folder itself.
            if (request.empty() && folder.is_private_place(cached_dir.get(), path.back())) {
                error = private_refusal;
                return -1;
            }
            return static_cast<int>(cached_dir.get());
        }
        drop_cache();
        Opened parent = folder.open_folder(request, true);
        if (!parent.ok()) {
            error = parent.reason;
            return -1;
        }
        // Checked for the folder and, at the root, each name: a folder on the way ("x/...") at
        // the root is checked when it is made, as the last component of its own path.
        if (folder.is_private_place(parent.handle.get(), path.back())
            || (!request.empty() && folder.is_private_place(static_cast<int>(folder.native_root()), request.front()))) {
            error = private_refusal;
            return -1;
        }
        cached_request = std::move(request);
        cached_dir = std::move(parent.handle);
        cache_valid = true;
        return static_cast<int>(cached_dir.get());
    }

    // Where the entry `requested.back()` in the open folder `dir` stands, as components
    // below the root; none where the system cannot tell. A requested path may carry ".."
    // and links, which the kernel resolved physically, so its text is not its place.
    std::optional<TreePath> location_of(int dir, const TreePath& requested) const
    {
        TreePath parts;
        const auto root = real_location(static_cast<int>(folder.native_root()));
        const auto here = real_location(dir);
        if (root && here) {
            std::string rest;
            if (*here == *root)
                rest.clear();
            else if (here->size() > root->size() && here->compare(0, root->size(), *root) == 0
                     && ((*here)[root->size()] == '/' || *root == "/"))
                rest = here->substr(*root == "/" ? 1 : root->size() + 1);
            else
                return std::nullopt;
            std::size_t start = 0;
            while (start < rest.size()) {
                const std::size_t end = std::min(rest.find('/', start), rest.size());
                parts.emplace_back(rest.substr(start, end - start));
                start = end + 1;
            }
        } else {
            // Without /proc: the walk follows no link, so there the text is the place once
            // ".." is taken back lexically; the kernel follows links, so there it is not.
            if (!folder.resolves_by_walk())
                return std::nullopt;
            for (std::size_t i = 0; i + 1 < requested.size(); ++i) {
                if (requested[i] != "..")
                    parts.push_back(requested[i]);
                else if (parts.empty())
                    return std::nullopt;
                else
                    parts.pop_back();
            }
        }
        parts.push_back(requested.back());
        return parts;
    }

    // Clears the way for a new entry: a link or file goes, a folder stays and is an error.
    std::optional<Failure> clear_entry(int dir, const std::string& name)
    {
        struct stat info {};
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? std::nullopt : std::optional<Failure>(errno_failure(errno));
        if (S_ISDIR(info.st_mode))
            return errno_failure(EISDIR);
        if (S_ISLNK(info.st_mode))
            drop_cache();
        if (::unlinkat(dir, name.c_str(), 0) != 0)
            return errno_failure(errno);
        return std::nullopt;
    }
};

ConfinedTree::ConfinedTree(const InstallFolder& folder) : native_(std::make_unique<Native>(folder)) {}

ConfinedTree::~ConfinedTree() = default;

std::optional<Failure> ConfinedTree::open_error() const
{
    return native_->folder.open_error();
}

std::optional<Failure> ConfinedTree::make_directory(const TreePath& path, std::optional<FileTime> time)
{
    if (!path.empty()) {
        std::string error;
        if (native_->parent_of(path, error) < 0)
            return Failure{error};
    }
    Opened made = native_->folder.open_folder(path, true);
    if (!made.ok())
        return Failure{made.reason};
    if (time)
        native_->directory_times.emplace_back(path, *time);
    return std::nullopt;
}

std::optional<Failure> ConfinedTree::write_file(const TreePath& path, const ContentSource& content,
                                                std::optional<std::uint32_t> mode, std::optional<FileTime> time)
{
    if (path.empty() || path.back() == ".." || !is_plain_component(path.back()))
        return Failure{"not a file name"};
    std::string error;
    const int dir = native_->parent_of(path, error);
    if (dir < 0)
        return Failure{error};
    const std::string& name = path.back();
    if (auto failure = native_->clear_entry(dir, name))
        return failure;

    NativeHandle file(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid())
        return errno_failure(errno);
    const int fd = static_cast<int>(file.get());
    std::int64_t end = 0;
    const auto fail = [&](Failure failure) {
        // A member cut short (a full disk, a damaged archive) never stays as if whole.
        file.reset();
        ::unlinkat(dir, name.c_str(), 0);
        return std::optional<Failure>(std::move(failure));
    };
    for (;;) {
        std::string_view chunk;
        std::int64_t offset = 0;
        if (!content(chunk, offset, error))
            return fail(Failure{error});
        if (chunk.empty())
            break;
        while (!chunk.empty()) {
            const ssize_t written = ::pwrite(fd, chunk.data(), chunk.size(), offset);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return fail(errno_failure(errno));
            }
            chunk.remove_prefix(static_cast<std::size_t>(written));
            offset += written;
        }
        end = std::max(end, offset);
    }
    // A sparse file may end in a hole that no chunk wrote.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size < end && ::ftruncate(fd, end) != 0)
        return fail(errno_failure(errno));
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0)
        return fail(errno_failure(errno));
    if (time) {
        const timespec times[2] = {to_timespec(*time), to_timespec(*time)};
        if (::futimens(fd, times) != 0)
            return fail(errno_failure(errno));
    }
    if (::close(static_cast<int>(file.release())) != 0)
        return fail(errno_failure(errno));
    if (auto location = native_->location_of(dir, path))
        native_->files_made.push_back(std::move(*location));
    return std::nullopt;
}

std::optional<Failure> ConfinedTree::make_symlink(const TreePath& path, const std::string& target)
{
    if (path.empty() || path.back() == ".." || !is_plain_component(path.back()))
        return Failure{"not a link name"};
    if (target.find('\0') != std::string::npos)
        return Failure{"a link target with a NUL byte is refused"};
    if (target.empty() || target.front() == '/')
        return Failure{"the link points to an absolute path (" + target + ")"};
    std::string error;
    const int dir = native_->parent_of(path, error);
    if (dir < 0)
        return Failure{error};
    // The target is read from the folder the link really stands in, not from the depth of
    // the member's name: "a/../l" stands at the root.
    const auto location = native_->location_of(dir, path);
    if (!location)
        return Failure{"the link's place in the install folder cannot be told (" + target + ")"};
    if (climbs_out(target, location->size() - 1))
        return Failure{"the link points outside the install folder (" + target + ")"};
    if (auto failure = native_->clear_entry(dir, path.back()))
        return failure;
    native_->drop_cache();
    if (::symlinkat(target.c_str(), dir, path.back().c_str()) != 0)
        return errno_failure(errno);
    native_->links_made.push_back(*location);
    return std::nullopt;
}

std::optional<Failure> ConfinedTree::make_hardlink(const TreePath& path, const TreePath& target,
                                                   std::optional<std::uint32_t> mode, std::optional<FileTime> time)
{
    if (path.empty() || target.empty() || !is_plain_component(path.back()) || !is_plain_component(target.back()))
        return Failure{"not a link name"};
    Opened target_dir = native_->folder.open_parent(target, false);
    if (!target_dir.ok())
        return Failure{"the link's target cannot be reached (" + target_dir.reason + ")"};
    if (native_->folder.is_private_place(target_dir.handle.get(), target.back()))
        return Failure{private_refusal};
    struct stat info {};
    if (::fstatat(static_cast<int>(target_dir.handle.get()), target.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno_failure(errno);
    if (!S_ISREG(info.st_mode))
        return Failure{"a hard link may only name a regular file"};

    std::string error;
    const int dir = native_->parent_of(path, error);
    if (dir < 0)
        return Failure{error};
    if (auto failure = native_->clear_entry(dir, path.back()))
        return failure;
    if (::linkat(static_cast<int>(target_dir.handle.get()), target.back().c_str(), dir, path.back().c_str(), 0) != 0)
        return errno_failure(errno);
    if (mode && ::fchmodat(dir, path.back().c_str(), static_cast<mode_t>(*mode), 0) != 0)
        return errno_failure(errno);
    if (time) {
        const timespec times[2] = {to_timespec(*time), to_timespec(*time)};
        if (::utimensat(dir, path.back().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return errno_failure(errno);
    }
    if (auto location = native_->location_of(dir, path))
        native_->files_made.push_back(std::move(*location));
    return std::nullopt;
}

void ConfinedTree::remove_entry(const TreePath& path)
{
    if (path.empty() || path.back() == ".." || !is_plain_component(path.back()))
        return;
    Opened parent = native_->folder.open_parent(path, false);
    // Taking back a member that was refused there must not reach the installer's own folder.
    if (parent.ok() && !native_->folder.is_private_place(parent.handle.get(), path.back()))
        native_->clear_entry(static_cast<int>(parent.handle.get()), path.back());
}

void ConfinedTree::finish_directory_times()
{
    for (auto it = native_->directory_times.rbegin(); it != native_->directory_times.rend(); ++it) {
        Opened dir = native_->folder.open_folder(it->first, false);
        if (!dir.ok())
            continue;
        const timespec times[2] = {to_timespec(it->second), to_timespec(it->second)};
        ::futimens(static_cast<int>(dir.handle.get()), times);
    }
    native_->directory_times.clear();
}

std::optional<Failure> ConfinedTree::check_links()
{
    std::optional<Failure> first;
    for (const TreePath& link : native_->links_made) {
        std::string error;
        if (native_->folder.kind_of(link, error) != InstallFolder::Kind::link)
            continue;
        if (!native_->folder.check_link(link))
            continue;
        native_->folder.remove_file(link);
        native_->drop_cache();
        if (!first)
            first = Failure{joined(link) + ": the link now leads outside the install folder; it was removed"};
    }
    return first;
}

std::vector<TreePath> ConfinedTree::links_made() const
{
    return native_->links_made;
}

std::vector<TreePath> ConfinedTree::files_made() const
{
    return native_->files_made;
}

}  // namespace velmora
