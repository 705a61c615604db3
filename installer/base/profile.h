#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

/// The platform profile: "nt" on Windows, "posix" on POSIX systems, another name elsewhere.
/// It is a plain value so that every platform's rules can be exercised on any host.
struct Profile {
    std::string version;

    /// The profile of the system the installer was built for.
    static Profile current();

    bool is_nt() const { return version == "nt"; }
    bool is_posix() const { return version == "posix"; }
};

/// The section of the manifests that the profile reads ("windows" or "linux"); none on other profiles.
std::optional<std::string> manifest_section(const Profile& profile);

/// The section of the updater document: "windows" on "nt", "linux" on every other profile.
std::string updater_section(const Profile& profile);

/// The default install folder below the user's home folder.
std::filesystem::path default_download_path(const Profile& profile, const std::filesystem::path& home);

/// The default file name of the updater program; none on profiles other than "nt" and "posix".
std::optional<std::string> default_updater(const Profile& profile);

/// Where the Java runtime of an installation lives.
std::filesystem::path runtime_location(const Profile& profile, const std::filesystem::path& install_dir);

/// The key of the runtime archive in the runtime manifest.
std::string runtime_archive_key(const Profile& profile);

}  // namespace velmora
