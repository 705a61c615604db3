#pragma once

#include "installer/engine/install_record.h"
#include "installer/engine/run_record.h"
#include "installer/files/install_folder.h"

#include <vector>

namespace velmora {

/// The files of an earlier run's record that the release no longer has: installed from the
/// manifest, listed by it no more, and written by no archive of this release.
std::vector<FolderPath> dropped_files(const InstallRecord& previous, const RunFacts& facts);

/// Removes each dropped file that still has the digest the installer wrote, with the line
/// "Removed {path}, no longer part of the release."; one the player changed, or that is gone,
/// stays as it is. Nothing at all is removed after a run that failed.
void remove_dropped_files(const InstallFolder& folder, const InstallRecord& previous,
                          const std::vector<FolderPath>& dropped);

}  // namespace velmora
