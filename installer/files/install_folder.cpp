#include "installer/files/install_folder.h"

namespace velmora {

Opened InstallFolder::open_parent(const FolderPath& path, bool create) const
{
    if (path.empty() || !is_plain_component(path.back())) {
        Opened result;
        result.reason = "not a file name";
        return result;
    }
    return open_folder(FolderPath(path.begin(), path.end() - 1), create);
}

}  // namespace velmora
