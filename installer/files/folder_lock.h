#pragma once

#include "installer/files/install_folder.h"

#include <string>

namespace velmora {

/// One installer at a time on an install folder: an exclusive lock on "installer.lock" in the
/// folder's private folder ".velmora-installer", tried once and never waited for. Two
/// installers on one folder (a double click, a second copy) would otherwise race on the same
/// parts, records and batches. The system drops the lock when its holder ends, however it
/// ends, so a killed installer never keeps the next one out. The lock file stays when the lock
/// goes: removing it would let an installer that opened it just before lock a file no longer
/// in the folder while a third locks the one made after it.
class FolderLock {
public:
    /// Tries to take the lock of `folder`, making the private folder and the lock file where
    /// they are missing. A link at either place is refused, never followed.
    explicit FolderLock(const InstallFolder& folder);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    /// Whether this object holds the lock; it does until it goes.
    bool held() const { return file_.valid(); }
    /// Whether the lock was refused because another holder (another installer) has it.
    bool held_elsewhere() const { return held_elsewhere_; }
    /// Why the lock was not taken, when it was not.
    const std::string& error() const { return error_; }

    /// The folder at the install folder's root that holds the installer's own files.
    static constexpr const char* private_folder = ".velmora-installer";
    /// The lock file's name inside it.
    static constexpr const char* file_name = "installer.lock";

private:
    NativeHandle file_;
    bool held_elsewhere_ = false;
    std::string error_;
};

}  // namespace velmora
