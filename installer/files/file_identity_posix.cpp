#include "installer/files/file_identity.h"

#include <sys/stat.h>

namespace velmora {

std::optional<FileIdentity> file_identity(const InstallFolder& folder, const FolderPath& path)
{
    const Opened opened = folder.open_file(path);
    struct stat info {};
    if (!opened.ok() || ::fstat(static_cast<int>(opened.handle.get()), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), 0, static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace velmora
