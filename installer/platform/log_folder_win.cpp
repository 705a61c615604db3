#include "installer/platform/log_folder.h"

#include <windows.h>
#include <shlobj.h>

namespace velmora {

std::optional<std::filesystem::path> log_folder(const std::optional<std::filesystem::path>& home)
{
    PWSTR local = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local))) {
        std::filesystem::path folder = std::filesystem::path(local) / L"velmora-installer" / L"logs";
        CoTaskMemFree(local);
        return folder;
    }
    CoTaskMemFree(local);
    // Where the shell names no local application data, the profile's usual place stands in.
    if (!home)
        return std::nullopt;
    return *home / L"AppData" / L"Local" / L"velmora-installer" / L"logs";
}

}  // namespace velmora
