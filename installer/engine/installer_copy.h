#pragma once

#include "installer/base/failure.h"
#include "installer/base/profile.h"
#include "installer/base/server_path.h"
#include "installer/files/install_folder.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

/// The installer's copy in the folder's private folder: "velmora-installer", or
/// "velmora-installer.exe" on "nt". No server name reaches it. Inline, so that the desktop
/// entries name it without the copying's own dependencies (the Windows check links them alone).
inline FolderPath installer_copy_path(const Profile& profile)
{
    return FolderPath{std::string(private_folder_name), profile.is_nt() ? "velmora-installer.exe" : "velmora-installer"};
}

/// Keeps a copy of `program` (the running installer, or the Linux bundle it came in) in the
/// private folder, so that removal works offline and without the download: written atomically
/// and executable. A copy that already holds the same bytes, or a program that is that copy
/// itself, is left as it is. Gives the failure, or nothing.
std::optional<Failure> keep_installer_copy(const InstallFolder& folder, const Profile& profile,
                                           const std::filesystem::path& program);

}  // namespace velmora
