#include "installer/files/install_folder.h"

#include <linux/openat2.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <dirent.h>
#include <unistd.h>

#include <vector>

namespace velmora {

namespace {

constexpr const char* outside_reason = "the path leads outside the install folder";
constexpr const char* no_links_reason = "a link on the way is not followed on this system";

// Cleared once the kernel has said that it lacks openat2 (before 5.6, or filtered away).
std::atomic<bool> kernel_confines{true};

std::string describe(int code)
{
    if (code == EXDEV)
        return outside_reason;
    return std::strerror(code);
}

std::string joined_prefix(const FolderPath& path, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text.push_back('/');
        text += path[i];
    }
    return text.empty() ? std::string(".") : text;
}

int open_with_kernel_check(int dir, const std::string& relative, int flags, mode_t mode)
{
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EINTR)
            return static_cast<int>(fd);
    }
}

// Without openat2: one component at a time, following no link at all. ".." steps back to
// the folder opened before and never above the first.
int open_by_walk(int dir, const FolderPath& path, std::size_t count, int flags, mode_t mode)
{
    std::vector<NativeHandle> folders;
    folders.emplace_back(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!folders.back().valid())
        return -1;
    const auto current = [&folders] { return static_cast<int>(folders.back().get()); };
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (path[i] == "..") {
            if (folders.size() == 1) {
                errno = EXDEV;
                return -1;
            }
            folders.pop_back();
            continue;
        }
        NativeHandle next(::openat(current(), path[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return -1;
        folders.push_back(std::move(next));
    }
    if (count == 0)
        return ::openat(current(), ".", flags | O_CLOEXEC);
    if (path[count - 1] == "..") {
        if (folders.size() == 1) {
            errno = EXDEV;
            return -1;
        }
        folders.pop_back();
        return ::openat(current(), ".", flags | O_CLOEXEC);
    }
    const int fd = ::openat(current(), path[count - 1].c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISLNK(info.st_mode)) {
        ::close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

// Opens the first `count` components of `path` below `dir`; never leaves `dir`.
int open_beneath(int dir, const FolderPath& path, std::size_t count, int flags, mode_t mode = 0)
{
    // A component with a NUL or a '/' would reach the system as another name than the one
    // compared with ".." and checked above: "..\0x" opens "..".
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_plain_component(path[i])) {
            errno = EINVAL;
            return -1;
        }
    }
    if (kernel_confines.load(std::memory_order_relaxed))
        return open_with_kernel_check(dir, joined_prefix(path, count), flags, mode);
    return open_by_walk(dir, path, count, flags, mode);
}

// Asks the kernel once whether it has openat2: old kernels say ENOSYS, and some sandboxes
// filter unknown calls with EPERM, which a plain open of "." never earns.
void settle_kernel_support(int dir)
{
    static std::once_flag once;
    std::call_once(once, [dir] {
        const int fd = open_with_kernel_check(dir, ".", O_PATH, 0);
        if (fd >= 0)
            ::close(fd);
        else if (errno == ENOSYS || errno == EPERM)
            kernel_confines.store(false);
    });
}

std::string reason_for(int code)
{
    if (code == ELOOP && !kernel_confines.load(std::memory_order_relaxed))
        return no_links_reason;
    return describe(code);
}

constexpr int folder_flags = O_RDONLY | O_DIRECTORY;

// Whether a link's target, read by its text alone from a folder `depth` levels below the
// root, stays inside: relative, climbing no higher than the root, and never climbing after
// it has named a folder. "m/../s/.." depends on what `m` and `s` turn out to be when they
// exist, which a later archive or download decides; such a link is trusted only while the
// system can resolve it.
bool lexically_inside(const std::string& target, std::size_t depth)
{
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos)
        return false;
    std::size_t climbs = 0;
    bool named = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        const std::size_t end = std::min(target.find('/', start), target.size());
        const std::string_view component(target.data() + start, end - start);
        if (component == "..") {
            if (named || ++climbs > depth)
                return false;
        } else if (!component.empty() && component != ".") {
            named = true;
        }
        start = end + 1;
    }
    return true;
}

// Closes a directory stream when it goes.
struct DirectoryStream {
    explicit DirectoryStream(DIR* opened) : stream(opened) {}
    ~DirectoryStream()
    {
        if (stream != nullptr)
            ::closedir(stream);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* stream;
};

}  // namespace

bool InstallFolder::resolves_by_walk()
{
    return !kernel_confines.load(std::memory_order_relaxed);
}

void InstallFolder::force_component_walk(bool walk)
{
    kernel_confines.store(!walk);
}

void NativeHandle::reset()
{
    if (value_ != invalid)
        ::close(static_cast<int>(value_));
    value_ = invalid;
}

std::filesystem::path system_form(const std::filesystem::path& folder)
{
    return folder;
}

InstallFolder::InstallFolder(std::filesystem::path root) : root_(std::move(root)), system_root_(root_)
{
    handle_ = NativeHandle(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle_.valid()) {
        root_missing_ = errno == ENOENT;
        open_error_ = errno_failure(errno);
    } else
        settle_kernel_support(static_cast<int>(handle_.get()));
}

InstallFolder::~InstallFolder() = default;

std::filesystem::path InstallFolder::native_path(const FolderPath& path) const
{
    return root_ / native_relative(path);
}

std::filesystem::path InstallFolder::system_path(const FolderPath& path) const
{
    return native_path(path);
}

Opened InstallFolder::open_file(const FolderPath& path) const
{
    Opened result;
    if (!handle_.valid()) {
        result.missing = root_missing_;
        result.reason = not_open_reason();
        return result;
    }
    // Non-blocking, so that a pipe with no writer at the path cannot hold the run.
    NativeHandle file(open_beneath(static_cast<int>(handle_.get()), path, path.size(), O_RDONLY | O_NONBLOCK));
    if (!file.valid()) {
        result.missing = errno == ENOENT;
        result.reason = reason_for(errno);
        return result;
    }
    struct stat info {};
    if (::fstat(static_cast<int>(file.get()), &info) != 0) {
        result.reason = std::strerror(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        return result;
    }
    // O_NONBLOCK stays: a regular file's reads block on the disk whatever the flag says, and
    // two calls per file to clear it cost a run over thousands of files. A reader that meets
    // EAGAIN all the same (a file system of its own rules) clears it then.
    result.size = static_cast<std::int64_t>(info.st_size);
    result.handle = std::move(file);
    return result;
}

Opened InstallFolder::open_folder(const FolderPath& path, bool create) const
{
    Opened result;
    if (!handle_.valid()) {
        result.missing = root_missing_;
        result.reason = not_open_reason();
        return result;
    }
    const int root = static_cast<int>(handle_.get());
    NativeHandle folder(open_beneath(root, path, path.size(), folder_flags));
    if (!folder.valid() && errno == ENOENT && create) {
        // Made one level at a time, each inside the folder opened just before.
        NativeHandle current(open_beneath(root, path, 0, folder_flags));
        for (std::size_t i = 1; i <= path.size() && current.valid(); ++i) {
            NativeHandle next(open_beneath(root, path, i, folder_flags));
            if (!next.valid() && errno == ENOENT) {
                if (::mkdirat(static_cast<int>(current.get()), path[i - 1].c_str(), 0777) != 0 && errno != EEXIST)
                    break;
                next = NativeHandle(open_beneath(root, path, i, folder_flags));
            }
            current = std::move(next);
        }
        folder = std::move(current);
    }
    if (!folder.valid()) {
        result.missing = errno == ENOENT;
        result.reason = reason_for(errno);
        return result;
    }
    result.handle = std::move(folder);
    return result;
}

InstallFolder::Kind InstallFolder::kind_of(const FolderPath& path, std::string& error) const
{
    Opened parent = open_parent(path, false);
    if (!parent.ok()) {
        if (parent.missing)
            return Kind::nothing;
        error = parent.reason;
        return Kind::other;
    }
    struct stat info {};
    if (::fstatat(static_cast<int>(parent.handle.get()), path.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Kind::nothing;
        error = std::strerror(errno);
        return Kind::other;
    }
    if (S_ISREG(info.st_mode))
        return Kind::file;
    if (S_ISDIR(info.st_mode))
        return Kind::folder;
    if (S_ISLNK(info.st_mode))
        return Kind::link;
    return Kind::other;
}

bool InstallFolder::is_private_place(std::intptr_t parent, const std::string& name) const
{
    struct stat at {};
    struct stat root {};
    if (::fstat(static_cast<int>(parent), &at) != 0 || ::fstat(static_cast<int>(handle_.get()), &root) != 0)
        return true;  // what cannot be told is not written
    const auto same = [&at](const struct stat& other) { return at.st_dev == other.st_dev && at.st_ino == other.st_ino; };
    if (same(root))
        return reaches_private_folder(Profile{"posix"}, name);
    const std::string private_name(private_folder_name);
    struct stat place {};
    if (::fstatat(static_cast<int>(handle_.get()), private_name.c_str(), &place, AT_SYMLINK_NOFOLLOW) == 0 && same(place))
        return true;
    const std::string parts = private_name + "/parts";
    return ::fstatat(static_cast<int>(handle_.get()), parts.c_str(), &place, AT_SYMLINK_NOFOLLOW) == 0 && same(place);
}

std::optional<Failure> InstallFolder::remove_file(const FolderPath& path) const
{
    Opened parent = open_parent(path, false);
    if (!parent.ok())
        return Failure{parent.reason};
    if (path.front() != private_folder_name && is_private_place(parent.handle.get(), path.back()))
        return Failure{"the installer's own folder is not reached by such a name"};
    if (::unlinkat(static_cast<int>(parent.handle.get()), path.back().c_str(), 0) != 0)
        return errno_failure(errno == EISDIR || errno == EPERM ? EISDIR : errno);
    return std::nullopt;
}

std::optional<Failure> InstallFolder::remove_folder(const FolderPath& path) const
{
    if (path.empty())
        return Failure{"the install folder itself is not removed through its handle"};
    Opened parent = open_parent(path, false);
    if (!parent.ok())
        return Failure{parent.reason};
    if (path.front() != private_folder_name && is_private_place(parent.handle.get(), path.back()))
        return Failure{"the installer's own folder is not reached by such a name"};
    // AT_REMOVEDIR removes an empty folder only, and never follows a link in the last name.
    if (::unlinkat(static_cast<int>(parent.handle.get()), path.back().c_str(), AT_REMOVEDIR) != 0)
        return errno_failure(errno == EEXIST ? ENOTEMPTY : errno);
    return std::nullopt;
}

std::optional<std::string> InstallFolder::link_target(const FolderPath& path) const
{
    Opened parent = open_parent(path, false);
    if (!parent.ok())
        return std::nullopt;
    char target[4096];
    const ssize_t length = ::readlinkat(static_cast<int>(parent.handle.get()), path.back().c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

std::optional<Failure> InstallFolder::check_link(const FolderPath& path) const
{
    if (!handle_.valid())
        return Failure{not_open_reason()};
    if (path.empty() || std::find(path.begin(), path.end(), std::string("..")) != path.end())
        return Failure{"the link's own place cannot be told"};
    // When the system cannot finish following the link (a name missing on the way, a file
    // where a folder should be, a loop), its target's text alone must stay inside: what is
    // missing now may be made by the next archive.
    const auto unresolved = [&]() -> std::optional<Failure> {
        Opened parent = open_parent(path, false);
        char target[4096];
        const ssize_t length = parent.ok() ? ::readlinkat(static_cast<int>(parent.handle.get()), path.back().c_str(),
                                                          target, sizeof target)
                                           : -1;
        if (length > 0 && static_cast<std::size_t>(length) < sizeof target
            && lexically_inside(std::string(target, static_cast<std::size_t>(length)), path.size() - 1))
            return std::nullopt;
        return Failure{"the link leads to nothing it could be shown to keep inside the install folder"};
    };
    if (kernel_confines.load(std::memory_order_relaxed)) {
        NativeHandle target(open_beneath(static_cast<int>(handle_.get()), path, path.size(), O_PATH));
        if (target.valid())
            return std::nullopt;
        if (errno == EXDEV)
            return Failure{outside_reason};
        return unresolved();
    }
    // Without the kernel's check nothing here follows a link, but other programs will:
    // the link is followed by reading each link on the way, from the root.
    std::vector<std::string> base;
    std::deque<std::string> rest(path.begin(), path.end());
    int hops = 0;
    constexpr int max_hops = 40;
    while (!rest.empty()) {
        std::string part = std::move(rest.front());
        rest.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (base.empty())
                return Failure{outside_reason};
            base.pop_back();
            continue;
        }
        Opened dir = open_folder(base, false);
        struct stat info {};
        if (!dir.ok() || ::fstatat(static_cast<int>(dir.handle.get()), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return unresolved();
        if (!S_ISLNK(info.st_mode)) {
            base.push_back(std::move(part));
            continue;
        }
        if (++hops > max_hops)
            return unresolved();
        char target[4096];
        const ssize_t length = ::readlinkat(static_cast<int>(dir.handle.get()), part.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return unresolved();
        const std::string text(target, static_cast<std::size_t>(length));
        if (text.front() == '/')
            return Failure{outside_reason};
        std::deque<std::string> parts;
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find('/', start), text.size());
            parts.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        rest.insert(rest.begin(), parts.begin(), parts.end());
    }
    return std::nullopt;
}

std::vector<FolderPath> InstallFolder::links() const
{
    std::vector<FolderPath> found;
    std::vector<FolderPath> pending{FolderPath{}};
    while (!pending.empty()) {
        const FolderPath folder_path = std::move(pending.back());
        pending.pop_back();
        Opened folder = open_folder(folder_path, false);
        if (!folder.ok())
            continue;
        const int fd = static_cast<int>(folder.handle.get());
        DirectoryStream listing(::fdopendir(fd));
        if (listing.stream == nullptr)
            continue;
        folder.handle.release();  // the stream owns the descriptor now
        while (const dirent* entry = ::readdir(listing.stream)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(::dirfd(listing.stream), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
            }
            if (type != DT_LNK && type != DT_DIR)
                continue;
            FolderPath child = folder_path;
            child.push_back(name);
            (type == DT_LNK ? found : pending).push_back(std::move(child));
        }
    }
    return found;
}

namespace {

// The names in the folder at `path` (opened without following a link) but "." and "..", each
// kept when `keep(folder descriptor, entry)` says so.
template <class Keep>
std::vector<std::string> listed_names(const InstallFolder& install_folder, const FolderPath& path, Keep keep)
{
    std::vector<std::string> names;
    Opened folder = install_folder.open_folder(path, false);
    if (!folder.ok())
        return names;
    DirectoryStream listing(::fdopendir(static_cast<int>(folder.handle.get())));
    if (listing.stream == nullptr)
        return names;
    folder.handle.release();  // the stream owns the descriptor now
    while (const dirent* entry = ::readdir(listing.stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && keep(::dirfd(listing.stream), *entry))
            names.emplace_back(name);
    }
    return names;
}

}  // namespace

std::vector<std::string> InstallFolder::file_names(const FolderPath& path) const
{
    return listed_names(*this, path, [](int folder, const dirent& entry) {
        if (entry.d_type != DT_UNKNOWN)
            return entry.d_type == DT_REG;
        struct stat info {};
        return ::fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
    });
}

std::vector<std::string> InstallFolder::entry_names(const FolderPath& path) const
{
    return listed_names(*this, path, [](int, const dirent&) { return true; });
}

}  // namespace velmora
