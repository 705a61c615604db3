#include "installer/base/profile.h"

namespace velmora {

Profile Profile::current()
{
#if defined(_WIN32)
    return Profile{"nt"};
#elif defined(__unix__) || defined(__APPLE__)
    return Profile{"posix"};
#else
    return Profile{"other"};
#endif
}

std::optional<std::string> manifest_section(const Profile& profile)
{
    if (profile.is_nt())
        return "windows";
    if (profile.is_posix())
        return "linux";
    return std::nullopt;
}

std::string updater_section(const Profile& profile)
{
    return profile.is_nt() ? "windows" : "linux";
}

std::filesystem::path default_download_path(const Profile& profile, const std::filesystem::path& home)
{
    if (profile.is_nt())
        return home / "AppData" / "Local" / "velmora";
    if (profile.is_posix())
        return home / ".local" / "share" / "velmora";
    return home / "velmora";
}

std::optional<std::string> default_updater(const Profile& profile)
{
    if (profile.is_nt())
        return "updater.exe";
    if (profile.is_posix())
        return "updater";
    return std::nullopt;
}

std::filesystem::path runtime_location(const Profile& profile, const std::filesystem::path& install_dir)
{
    return install_dir / "jdk-21.0.8-full" / "bin" / (profile.is_nt() ? "java.exe" : "java");
}

std::string runtime_archive_key(const Profile& profile)
{
    return profile.is_nt() ? "jdk21-windows-amd64.zip" : "jdk21-linux-amd64.tar.gz";
}

}  // namespace velmora
