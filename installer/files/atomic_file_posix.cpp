/*
 * Replaces a file in one step: the bytes go into a temporary file, which is then renamed over the
 * target. A constructor opens both folders and the temporary file, write() fills it, and commit()
 * flushes the content, renames, then flushes the target's folder. The three steps can also be
 * called one by one, in that order. File operations work on a bare name relative to an open folder
 * descriptor, so a folder renamed meanwhile does not redirect them. A non-empty `temporary` means
 * there is still a file to rename or remove.
 */
#include "installer/files/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

struct AtomicFile::Native {
    NativeHandle folder;            // the target's
    NativeHandle temporary_folder;  // the temporary file's
    NativeHandle file;
    std::string name;
    std::string temporary;
    int dir() const { return static_cast<int>(folder.get()); }
    int temporary_dir() const { return static_cast<int>(temporary_folder.get()); }
    int fd() const { return static_cast<int>(file.get()); }

    // Opens both folders; the temporary file's is made when it is not the target's.
    bool open_folders(const InstallFolder& install, const FolderPath& target, const FolderPath& temporary_path,
                      std::string& error)
    {
        Opened parent = install.open_parent(target, false);
        if (!parent.ok()) {
            error = parent.reason;
            return false;
        }
        // Compares all but the last component: {"a", "f"} and {"a", "f.tmp"} both leave {"a"}.
        // Both paths must be non-empty here, which the constructors check first.
        const bool same_folder =
            FolderPath(target.begin(), target.end() - 1) == FolderPath(temporary_path.begin(), temporary_path.end() - 1);
        Opened temporary_parent = install.open_parent(temporary_path, !same_folder);
        if (!temporary_parent.ok()) {
            error = temporary_parent.reason;
            return false;
        }
        // Only the installer's own paths, which name the private folder outright, may land there.
        if (target.front() != private_folder_name && install.is_private_place(parent.handle.get(), target.back())) {
            error = "the installer's own folder is not reached by such a name";
            return false;
        }
        // Members are filled only after every check has passed, so a refusal leaves no folder or
        // name behind for discard() to act on.
        folder = std::move(parent.handle);
        temporary_folder = std::move(temporary_parent.handle);
        name = target.back();
        temporary = temporary_path.back();
        return true;
    }
};

namespace {

// Regular files and links under our own temporary name are debris of an earlier run.
bool remove_debris(int dir, const std::string& name)
{
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        // The caller turns errno into its message, so this refusal has to set one itself.
        errno = EEXIST;
        return false;
    }
    // ENOENT counts as success: the entry vanished between the two calls, which is the result
    // wanted.
    return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace

AtomicFile::AtomicFile(const InstallFolder& folder, const FolderPath& target, const FolderPath& temporary)
    : native_(std::make_unique<Native>())
{
    if (target.empty() || temporary.empty() || !native_->open_folders(folder, target, temporary, error_)) {
        native_->temporary.clear();
        if (error_.empty())
            error_ = "no name to write";
        return;
    }
    // Looked up without following a link, so only a regular file passes on its permissions; a link
    // at the target is itself replaced by the rename.
    struct stat existing {};
    const bool replaces = ::fstatat(native_->dir(), native_->name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0
                          && S_ISREG(existing.st_mode);
    if (!remove_debris(native_->temporary_dir(), native_->temporary)) {
        error_ = std::strerror(errno);
        native_->temporary.clear();
        return;
    }
    // O_EXCL makes the open fail if anything has taken the name since the removal above.
    native_->file = NativeHandle(::openat(native_->temporary_dir(), native_->temporary.c_str(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!native_->file.valid()) {
        error_ = std::strerror(errno);
        native_->temporary.clear();  // what stands there is not this file's
        return;
    }
    // The umask trimmed the mode given at creation, but fchmod ignores it. The mask drops the file
    // type: 0100755 becomes 0755.
    if (replaces)
        ::fchmod(native_->fd(), existing.st_mode & 07777);
}

AtomicFile::AtomicFile(const InstallFolder& folder, const FolderPath& target, const FolderPath& temporary,
                       ContinueKept)
    : native_(std::make_unique<Native>())
{
    if (target.empty() || temporary.empty() || !native_->open_folders(folder, target, temporary, error_)) {
        native_->temporary.clear();
        if (error_.empty())
            error_ = "no name to write";
        return;
    }
    // Without O_CREAT a missing part is an error, and O_APPEND puts each write after the kept
    // bytes. O_NONBLOCK stops a FIFO under this name from hanging the open.
    native_->file = NativeHandle(::openat(native_->temporary_dir(), native_->temporary.c_str(),
                                          O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    // A part with a second name (a hard link an archive made) would carry the appended bytes
    // into another file.
    if (!native_->file.valid() || ::fstat(native_->fd(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        error_ = native_->file.valid() ? "the kept part is not a plain file of its own" : std::strerror(errno);
        native_->file.reset();
        native_->temporary.clear();  // whatever stands there is not ours to remove here
        return;
    }
    kept_size_ = static_cast<std::int64_t>(info.st_size);
}

// Closes the file but leaves it on disk for a later ContinueKept: with the name cleared, the
// destructor's discard() has nothing to unlink.
void AtomicFile::keep()
{
    if (!native_)
        return;
    native_->file.reset();
    native_->temporary.clear();
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::is_open() const
{
    return native_ && native_->file.valid();
}

bool AtomicFile::write(std::string_view bytes)
{
    // write() may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // other 6.
    while (!bytes.empty()) {
        const ssize_t written = ::write(native_->fd(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error_ = std::strerror(errno);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The moved-from object is left with a null `native_`, which is why its destructor, through
// discard(), must accept null.
AtomicFile::AtomicFile(AtomicFile&&) noexcept = default;

bool AtomicFile::commit()
{
    // Stops at the first failure. If only the last step fails, the result is false although the
    // target already has the new content.
    return flush_content() && move_into_place() && flush_folder();
}

bool AtomicFile::flush_content()
{
    if (!native_ || !native_->file.valid())
        return false;
    // The content reaches the disk before the name does, so a power cut never leaves an
    // empty or partial file under the target's name; the folder's entry follows it.
    if (::fsync(native_->fd()) != 0 || ::close(static_cast<int>(native_->file.release())) != 0) {
        error_ = std::strerror(errno);
        discard();
        return false;
    }
    return true;
}

bool AtomicFile::move_into_place()
{
    if (!native_ || native_->temporary.empty())
        return false;
    if (::renameat(native_->temporary_dir(), native_->temporary.c_str(), native_->dir(), native_->name.c_str()) != 0) {
        error_ = std::strerror(errno);
        discard();
        return false;
    }
    // The old name is no longer ours; clearing it keeps discard() from unlinking whatever appears
    // there later.
    native_->temporary.clear();
    return true;
}

bool AtomicFile::flush_folder()
{
    if (!native_ || !native_->folder.valid())
        return false;
    // Some file systems cannot sync a folder and answer EINVAL, which is not treated as a failure.
    if (::fsync(native_->dir()) != 0 && errno != EINVAL) {
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}

// Device and inode together identify the target's folder, so files in the same folder give equal
// pairs; {0, 0} means it could not be told.
std::pair<std::uint64_t, std::uint64_t> AtomicFile::folder_identity() const
{
    struct stat info {};
    if (!native_ || !native_->folder.valid() || ::fstat(native_->dir(), &info) != 0)
        return {0, 0};
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Can be repeated, and does no harm after commit() or keep(): the cleared name leaves nothing to
// unlink.
void AtomicFile::discard()
{
    if (!native_)
        return;
    native_->file.reset();
    if (!native_->temporary.empty() && native_->temporary_folder.valid())
        ::unlinkat(native_->temporary_dir(), native_->temporary.c_str(), 0);
    native_->temporary.clear();
}

}  // namespace velmora
