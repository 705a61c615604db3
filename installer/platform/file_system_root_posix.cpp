#include "installer/platform/file_system_root.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

namespace velmora {

bool is_file_system_root(const std::filesystem::path& folder)
{
    // The folder as the system finds it: "x/link/.." is wherever the link's parent is, not "x".
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(folder, error);
    if (error)
        return true;
    if (!real.has_relative_path())
        return true;
#ifdef STATX_ATTR_MOUNT_ROOT
    // The kernel knows a mount's root even where the mount shows a folder of the same file
    // system (a bind mount), whose device number is its parent's.
    struct statx mount_info {};
    if (::statx(AT_FDCWD, real.c_str(), 0, STATX_BASIC_STATS, &mount_info) == 0
        && (mount_info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
        && (mount_info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return true;
#endif
    struct stat self {};
    struct stat parent {};
    if (::stat(real.c_str(), &self) != 0 || ::stat(real.parent_path().c_str(), &parent) != 0)
        return true;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace velmora
