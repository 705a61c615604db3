#include "installer/engine/confined_tree.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr int max_link_hops = 40;

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::string system_error(int code)
{
    return std::strerror(code);
}

std::deque<std::string> split(const std::string& text)
{
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('/', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        parts.emplace_back(text.substr(start, stop - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

std::string join(const TreePath& path)
{
    std::string joined;
    for (const auto& part : path) {
        if (!joined.empty())
            joined.push_back('/');
        joined.append(part);
    }
    return joined;
}

bool read_link(int dir, const std::string& name, std::string& target)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return false;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            target = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

timespec to_timespec(const FileTime& time)
{
    timespec spec{};
    spec.tv_sec = static_cast<time_t>(time.seconds);
    spec.tv_nsec = time.nanoseconds;
    return spec;
}

}  // namespace

struct ConfinedTree::Native {
    Descriptor root;
    std::string open_error;
    // The folder of the last write, since the members of an archive mostly share folders.
    bool cache_valid = false;
    TreePath cached_request;
    TreePath cached_parts;
    Descriptor cached_dir;
    std::vector<std::pair<TreePath, FileTime>> directory_times;

    // The folder stays open: an operation in progress may still be using it.
    void drop_cache() { cache_valid = false; }

    // Opens a folder that `parts` names, never following a link on the way.
    Descriptor open_chain(const TreePath& parts) const
    {
        Descriptor current(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
        for (const auto& part : parts) {
            Descriptor next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0)
                return Descriptor();
            current = std::move(next);
        }
        return current;
    }

    // Resolves `rest` from `base` against the disk, following links that exist, and gives the
    // real components inside the tree, or nothing (with `error`) when the path leaves it.
    std::optional<TreePath> resolve(TreePath base, std::deque<std::string> rest, bool create_folders,
                                    bool follow_last, std::string& error) const
    {
        int hops = 0;
        while (!rest.empty()) {
            std::string part = std::move(rest.front());
            rest.pop_front();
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
            const bool last = rest.empty();
            if (last && !follow_last) {
                base.push_back(std::move(part));
                break;
            }
            Descriptor dir = open_chain(base);
            if (dir.get() < 0) {
                if (errno == ENOENT && !create_folders) {
                    base.push_back(std::move(part));
                    continue;
                }
                error = system_error(errno);
                return std::nullopt;
            }
            struct stat info {};
            if (::fstatat(dir.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    error = system_error(errno);
                    return std::nullopt;
                }
                if (create_folders && !last && ::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
                    error = system_error(errno);
                    return std::nullopt;
                }
                base.push_back(std::move(part));
                continue;
            }
            if (S_ISLNK(info.st_mode)) {
                std::string target;
                if (++hops > max_link_hops || !read_link(dir.get(), part, target)) {
                    error = system_error(hops > max_link_hops ? ELOOP : errno);
                    return std::nullopt;
                }
                if (target.empty() || target.front() == '/') {
                    error = "a link on the path leads outside the install folder";
                    return std::nullopt;
                }
                auto target_parts = split(target);
                rest.insert(rest.begin(), target_parts.begin(), target_parts.end());
                continue;
            }
            if (!last && !S_ISDIR(info.st_mode)) {
                error = system_error(ENOTDIR);
                return std::nullopt;
            }
            base.push_back(std::move(part));
        }
        return base;
    }

    // The folder that will hold the last component of `path`, created when missing.
    int parent_of(const TreePath& path, TreePath& parts, std::string& error)
    {
        const TreePath request(path.begin(), path.end() - 1);
        if (cache_valid && request == cached_request) {
            parts = cached_parts;
            return cached_dir.get();
        }
        drop_cache();
        std::deque<std::string> rest(request.begin(), request.end());
        rest.emplace_back("x");  // a placeholder last component, so every folder is created
        auto resolved = resolve({}, std::move(rest), true, false, error);
        if (!resolved)
            return -1;
        resolved->pop_back();
        Descriptor dir = open_chain(*resolved);
        if (dir.get() < 0) {
            error = system_error(errno);
            return -1;
        }
        cached_request = request;
        cached_parts = *resolved;
        cached_dir = std::move(dir);
        cache_valid = true;
        parts = cached_parts;
        return cached_dir.get();
    }

    // Clears the way for a new entry: a link or file goes, a folder stays and is an error.
    std::optional<std::string> clear_entry(int dir, const TreePath& parts, const std::string& name,
                                           bool refuse_outside_link)
    {
        struct stat info {};
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? std::nullopt : std::optional<std::string>(system_error(errno));
        if (S_ISDIR(info.st_mode))
            return system_error(EISDIR);
        if (S_ISLNK(info.st_mode)) {
            std::string error;
            if (refuse_outside_link && !resolve(parts, {name}, false, true, error))
                return "it would be written outside the install folder through a link (" + error + ")";
            drop_cache();
        }
        if (::unlinkat(dir, name.c_str(), 0) != 0)
            return system_error(errno);
        return std::nullopt;
    }
};

ConfinedTree::ConfinedTree(const std::filesystem::path& root) : native_(std::make_unique<Native>())
{
    native_->root = Descriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (native_->root.get() < 0)
        native_->open_error = system_error(errno);
}

ConfinedTree::~ConfinedTree() = default;

std::optional<std::string> ConfinedTree::open_error() const
{
    if (native_->open_error.empty())
        return std::nullopt;
    return native_->open_error;
}

std::optional<std::string> ConfinedTree::make_directory(const TreePath& path, std::optional<FileTime> time)
{
    std::string error;
    auto resolved = native_->resolve({}, std::deque<std::string>(path.begin(), path.end()), true, true, error);
    if (!resolved)
        return error;
    if (!resolved->empty()) {
        const TreePath parent(resolved->begin(), resolved->end() - 1);
        Descriptor dir = native_->open_chain(parent);
        if (dir.get() < 0)
            return system_error(errno);
        if (::mkdirat(dir.get(), resolved->back().c_str(), 0777) != 0 && errno != EEXIST)
            return system_error(errno);
        struct stat info {};
        if (::fstatat(dir.get(), resolved->back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
            return system_error(ENOTDIR);
    }
    if (time)
        native_->directory_times.emplace_back(*resolved, *time);
    return std::nullopt;
}

std::optional<std::string> ConfinedTree::write_file(const TreePath& path, const ContentSource& content,
                                                    std::optional<std::uint32_t> mode, std::optional<FileTime> time)
{
    if (path.empty() || path.back() == "..")
        return std::string("not a file name");
    std::string error;
    TreePath parts;
    const int dir = native_->parent_of(path, parts, error);
    if (dir < 0)
        return error;
    const std::string& name = path.back();
    if (auto failure = native_->clear_entry(dir, parts, name, true))
        return failure;

    Descriptor file(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return system_error(errno);
    std::int64_t end = 0;
    for (;;) {
        std::string_view chunk;
        std::int64_t offset = 0;
        if (!content(chunk, offset, error))
            return error;
        if (chunk.empty())
            break;
        while (!chunk.empty()) {
            const ssize_t written = ::pwrite(file.get(), chunk.data(), chunk.size(), offset);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return system_error(errno);
            }
            chunk.remove_prefix(static_cast<std::size_t>(written));
            offset += written;
        }
        end = std::max(end, offset);
    }
    // A sparse file may end in a hole that no chunk wrote.
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && info.st_size < end && ::ftruncate(file.get(), end) != 0)
        return system_error(errno);
    if (mode && ::fchmod(file.get(), static_cast<mode_t>(*mode)) != 0)
        return system_error(errno);
    if (time) {
        const timespec times[2] = {to_timespec(*time), to_timespec(*time)};
        if (::futimens(file.get(), times) != 0)
            return system_error(errno);
    }
    if (::close(file.release()) != 0)
        return system_error(errno);
    return std::nullopt;
}

std::optional<std::string> ConfinedTree::make_symlink(const TreePath& path, const std::string& target)
{
    if (path.empty())
        return std::string("not a link name");
    if (target.empty() || target.front() == '/')
        return "the link points to an absolute path (" + target + ")";
    std::string error;
    TreePath parts;
    const int dir = native_->parent_of(path, parts, error);
    if (dir < 0)
        return error;
    if (!native_->resolve(parts, split(target), false, true, error))
        return "the link points outside the install folder (" + target + ")";
    if (auto failure = native_->clear_entry(dir, parts, path.back(), false))
        return failure;
    native_->drop_cache();
    if (::symlinkat(target.c_str(), dir, path.back().c_str()) != 0)
        return system_error(errno);
    return std::nullopt;
}

std::optional<std::string> ConfinedTree::make_hardlink(const TreePath& path, const TreePath& target,
                                                       std::optional<std::uint32_t> mode,
                                                       std::optional<FileTime> time)
{
    if (path.empty() || target.empty())
        return std::string("not a link name");
    std::string error;
    auto resolved_target =
        native_->resolve({}, std::deque<std::string>(target.begin(), target.end()), false, true, error);
    if (!resolved_target || resolved_target->empty())
        return "the link's target lies outside the install folder (" + join(target) + ")";
    Descriptor target_dir = native_->open_chain(TreePath(resolved_target->begin(), resolved_target->end() - 1));
    if (target_dir.get() < 0)
        return system_error(errno);

    TreePath parts;
    const int dir = native_->parent_of(path, parts, error);
    if (dir < 0)
        return error;
    if (auto failure = native_->clear_entry(dir, parts, path.back(), true))
        return failure;
    if (::linkat(target_dir.get(), resolved_target->back().c_str(), dir, path.back().c_str(), 0) != 0)
        return system_error(errno);
    if (mode && ::fchmodat(dir, path.back().c_str(), static_cast<mode_t>(*mode), 0) != 0)
        return system_error(errno);
    if (time) {
        const timespec times[2] = {to_timespec(*time), to_timespec(*time)};
        if (::utimensat(dir, path.back().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return system_error(errno);
    }
    return std::nullopt;
}

void ConfinedTree::finish_directory_times()
{
    for (auto it = native_->directory_times.rbegin(); it != native_->directory_times.rend(); ++it) {
        Descriptor dir = native_->open_chain(it->first);
        if (dir.get() < 0)
            continue;
        const timespec times[2] = {to_timespec(it->second), to_timespec(it->second)};
        ::futimens(dir.get(), times);
    }
    native_->directory_times.clear();
}

}  // namespace velmora
