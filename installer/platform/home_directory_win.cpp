#include "installer/platform/home_directory.h"

#include <windows.h>
#include <shlobj.h>

namespace velmora {

std::optional<std::filesystem::path> home_directory()
{
    PWSTR profile = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile))) {
        CoTaskMemFree(profile);
        return std::nullopt;
    }
    std::filesystem::path result(profile);
    CoTaskMemFree(profile);
    return result;
}

}  // namespace velmora
