#include "tests/support/mounted_folder.h"

#include <sys/mount.h>
#include <unistd.h>

namespace velmora::test {

MountedFolder::MountedFolder(const std::filesystem::path& folder, const std::string& size) : folder_(folder)
{
    if (::geteuid() != 0) {
        skip_reason_ = "a file system of its own needs root to mount";
        return;
    }
    std::filesystem::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) != 0)
        skip_reason_ = "this machine does not allow mounts";
}

MountedFolder::~MountedFolder()
{
    if (skip_reason_.empty())
        ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace velmora::test
