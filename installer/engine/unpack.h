#pragma once

#include "installer/archive/unpack_archive.h"
#include "installer/base/cancellation.h"
#include "installer/engine/state.h"

#include <string>
#include <vector>

namespace velmora {

/// What one archive wrote into the install folder.
struct UnpackedArchive {
    /// The name the archive was stored under.
    std::string archive;
    /// Every file it wrote, at its real place.
    std::vector<FolderPath> files;
    bool failed = false;
};

/// Unpacks every queued archive into the install folder, then deletes every queued name; says
/// what each archive it opened wrote. Once `cancellation` is set, the archives not yet begun
/// are not unpacked but deleted all the same (failed, so the next run fetches them again), and
/// nothing stands half unpacked.
std::vector<UnpackedArchive> unpack_downloads(const State& state, const std::vector<std::string>& files_to_unpack,
                                              const Cancellation* cancellation = nullptr);

}  // namespace velmora
