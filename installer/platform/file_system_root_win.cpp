#include "installer/platform/file_system_root.h"

#include <windows.h>

#include <string>

namespace velmora {

namespace {

std::wstring without_trailing_separators(std::wstring text)
{
    while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/'))
        text.pop_back();
    return text;
}

// The folder's own path as the system resolves it (junctions and links followed, "..", case),
// from an open handle; the path as given when it cannot be opened.
std::wstring final_path(const std::wstring& asked, DWORD kind)
{
    HANDLE folder = CreateFileW(asked.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return {};
    std::wstring path(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), kind);
    CloseHandle(folder);
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    return path;
}

}  // namespace

bool is_file_system_root(const std::filesystem::path& folder)
{
    const std::filesystem::path normal = folder.lexically_normal();
    if (!normal.has_relative_path())
        return true;
    // By the volume's own name: "\\?\Volume{…}\" and nothing after it is a volume's root,
    // wherever it is mounted and whatever junction leads there.
    const std::wstring by_volume = final_path(normal.wstring(), VOLUME_NAME_GUID);
    if (!by_volume.empty()) {
        const std::size_t volume_end = by_volume.find(L"}\\");
        if (by_volume.starts_with(L"\\\\?\\Volume{") && volume_end != std::wstring::npos
            && volume_end + 2 == by_volume.size())
            return true;
    }
    // Where the system gives no volume name (some file systems, Wine): the folder a volume is
    // mounted at ("C:\", "D:\Games\Disk2\") compared with the folder, junctions resolved.
    std::wstring asked = final_path(normal.wstring(), VOLUME_NAME_DOS);
    if (asked.starts_with(L"\\\\?\\UNC\\"))
        asked = L"\\\\" + asked.substr(8);
    else if (asked.starts_with(L"\\\\?\\"))
        asked = asked.substr(4);
    if (asked.empty())
        asked = normal.wstring();
    std::wstring volume(32768, L'\0');
    if (!GetVolumePathNameW(asked.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return true;
    volume.resize(wcslen(volume.c_str()));
    return CompareStringOrdinal(without_trailing_separators(volume).c_str(), -1,
                                without_trailing_separators(asked).c_str(), -1, TRUE)
           == CSTR_EQUAL;
}

}  // namespace velmora
