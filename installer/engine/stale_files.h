#pragma once

#include "installer/engine/install_record.h"
#include "installer/engine/run_record.h"
#include "installer/files/install_folder.h"

#include <set>
#include <vector>

namespace velmora {

/// The files of an earlier run's record that the release no longer has: installed from the
/// manifest, listed by it no more, and written by no archive of this release.
std::vector<FolderPath> dropped_files(const InstallRecord& previous, const RunFacts& facts);

/// Removes each dropped file that still has the digest the installer wrote, with the line
/// "Removed {path}, no longer part of the release."; one the player changed, or that is gone,
/// stays as it is, and so does one that is the very file of a place the release lists
/// (`listed`): a release that changes only a name's case finds the old file under its new name
/// on a folder that ignores case, and the two names are one file. Nothing at all is removed
/// after a run that failed.
void remove_dropped_files(const InstallFolder& folder, const InstallRecord& previous,
                          const std::vector<FolderPath>& dropped, const std::set<FolderPath>& listed);

}  // namespace velmora
