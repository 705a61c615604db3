#include "installer/files/file_identity.h"

#include <windows.h>

#include <cstring>

namespace velmora {

std::optional<FileIdentity> file_identity(const InstallFolder& folder, const FolderPath& path)
{
    const Opened opened = folder.open_file(path);
    if (!opened.ok())
        return std::nullopt;
    const auto handle = reinterpret_cast<HANDLE>(opened.handle.get());
    // The 128-bit identity where the system has it (ReFS numbers its files past 64 bits); the
    // volume serial and 64-bit index otherwise (older systems, and Wine).
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        std::uint64_t halves[2]{};
        static_assert(sizeof halves == sizeof id.FileId.Identifier);
        std::memcpy(halves, id.FileId.Identifier, sizeof halves);
        return FileIdentity{id.VolumeSerialNumber, halves[1], halves[0]};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, 0,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace velmora
