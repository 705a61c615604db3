#include "installer/files/folder_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <string>
#include <utility>

namespace velmora {

FolderLock::FolderLock(const InstallFolder& folder)
{
    Opened own = folder.open_folder(FolderPath{private_folder}, true);
    if (!own.ok()) {
        error_ = own.reason;
        return;
    }
    // The kernel's confinement follows a link that stays inside; the private folder must be
    // the entry itself, or two installers could meet different lock files.
    const int dir = static_cast<int>(own.handle.get());
    struct stat opened {};
    struct stat named {};
    if (::fstat(dir, &opened) != 0
        || ::fstatat(static_cast<int>(folder.native_root()), private_folder, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        error_ = std::strerror(errno);
        return;
    }
    if (!S_ISDIR(named.st_mode) || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        error_ = std::string(private_folder) + (S_ISLNK(named.st_mode) ? " is a link, which is not followed"
                                                                      : " changed while it was opened");
        return;
    }
    // Non-blocking, so that a pipe put in its place cannot hold the run; the lock is all the
    // file is for, so it is never written.
    NativeHandle file(::openat(dir, file_name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat info {};
    if (!file.valid() || ::fstat(static_cast<int>(file.get()), &info) != 0) {
        const int code = errno;
        error_ = std::string(file_name) + (code == ELOOP ? std::string(" is a link, which is not followed")
                                                         : std::string(": ") + std::strerror(code));
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        error_ = std::string(file_name) + " is not a regular file";
        return;
    }
    // flock belongs to the open file, not the process: a second open in this process is
    // refused as another installer's would be.
    while (::flock(static_cast<int>(file.get()), LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        if (code == EINTR)
            continue;
        held_elsewhere_ = code == EWOULDBLOCK;
        error_ = held_elsewhere_ ? std::string("another installer holds it")
                                 : std::string(file_name) + ": " + std::strerror(code);
        return;
    }
    file_ = std::move(file);
}

}  // namespace velmora
