#include "installer/files/file_identity.h"

#include <windows.h>

#include <cstring>

namespace velmora {

namespace {

struct OwnedHandle {
    HANDLE value = INVALID_HANDLE_VALUE;
    ~OwnedHandle()
    {
        if (value != INVALID_HANDLE_VALUE)
            CloseHandle(value);
    }
};

}  // namespace

std::optional<FileIdentity> file_identity(const InstallFolder& folder, const FolderPath& path)
{
    if (path.empty() || !is_plain_component(path.back()))
        return std::nullopt;
    // The folders on the way walked as every server path is (no link or junction followed),
    // the parent held meanwhile.
    const Opened parent = folder.open_parent(path, false);
    if (!parent.ok())
        return std::nullopt;
    // Asked only for attributes, which a program holding the file cannot refuse: a sweep never
    // waits on a file the running game holds.
    OwnedHandle file{CreateFileW(folder.system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (file.value == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.value, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return std::nullopt;
    // The 128-bit identity where the system has it (ReFS numbers its files past 64 bits); the
    // volume serial and 64-bit index otherwise (older systems, and Wine).
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(file.value, FileIdInfo, &id, sizeof id)) {
        std::uint64_t halves[2]{};
        static_assert(sizeof halves == sizeof id.FileId.Identifier);
        std::memcpy(halves, id.FileId.Identifier, sizeof halves);
        return FileIdentity{id.VolumeSerialNumber, halves[1], halves[0]};
    }
    return FileIdentity{info.dwVolumeSerialNumber, 0,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace velmora
