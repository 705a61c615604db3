#include "installer/platform/file_system_root.h"

#include <sys/stat.h>

namespace velmora {

bool is_file_system_root(const std::filesystem::path& folder)
{
    const std::filesystem::path normal = folder.lexically_normal();
    if (!normal.has_relative_path())
        return true;
    // The parent as the system finds it: "folder/.." follows a link the folder is, as the
    // removal does when it opens the folder.
    struct stat self {};
    struct stat parent {};
    if (::stat(normal.c_str(), &self) != 0 || ::stat((normal / "..").c_str(), &parent) != 0)
        return true;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace velmora
