#include "installer/platform/file_system_root.h"

#include <windows.h>

#include <string>

namespace velmora {

bool is_file_system_root(const std::filesystem::path& folder)
{
    const std::filesystem::path normal = folder.lexically_normal();
    if (!normal.has_relative_path())
        return true;
    // The folder the volume holding `folder` is mounted at ("C:\", "D:\Games\Disk2\"): the
    // folder is a root when it is that very folder.
    std::wstring volume(32768, L'\0');
    const std::wstring asked = normal.wstring();
    if (!GetVolumePathNameW(asked.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return true;
    volume.resize(wcslen(volume.c_str()));
    const auto without_separator = [](std::wstring text) {
        while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/'))
            text.pop_back();
        return text;
    };
    return CompareStringOrdinal(without_separator(volume).c_str(), -1, without_separator(asked).c_str(), -1, TRUE)
           == CSTR_EQUAL;
}

}  // namespace velmora
