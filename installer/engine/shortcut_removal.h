#pragma once

#include "installer/base/profile.h"
#include "installer/engine/desktop_entry.h"
#include "installer/engine/install_record.h"
#include "installer/engine/shell_facilities.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace velmora {

/// Removes the shortcuts and entries the installer made for `install_dir`: on "posix" the menu
/// entry and the desktop launcher that start this folder's updater (an entry another folder's
/// install wrote stays) and the icon once no entry of the installer is left; on "nt" the shell
/// links "Velmora Launcher.lnk" that lead into this folder. Each is told apart by its own text,
/// so it works without a record too; nothing else in the user's desktop is touched or
/// refreshed. Gives a line for each that could not be removed.
std::vector<std::string> remove_shortcuts(const Profile& profile, const std::filesystem::path& install_dir,
                                          const std::set<OutsideEntry>& recorded, bool have_record);

/// The same on "posix", in the given folders.
std::vector<std::string> remove_desktop_entries(const std::filesystem::path& install_dir, const DesktopFolders& folders);

/// The same on "nt", through the given facilities.
std::vector<std::string> remove_shell_links(const std::filesystem::path& install_dir, ShellFacilities& facilities);

}  // namespace velmora
