/*
 * Turns a path into its opened parent folder, and words an unopened root's failure.
 */
#include "installer/files/install_folder.h"

namespace velmora {

Opened InstallFolder::open_parent(const FolderPath& path, bool create) const
{
    // The last name is checked here because open_folder never sees it.
    if (path.empty() || !is_plain_component(path.back())) {
        Opened result;
        result.reason = "not a file name";
        return result;
    }
    // For a/b/c this opens a/b; a single name leaves an empty path, the root.
    return open_folder(FolderPath(path.begin(), path.end() - 1), create);
}

std::string InstallFolder::not_open_reason() const
{
    return open_error_ ? open_error_->text() : "the install folder is not open";
}

}  // namespace velmora
