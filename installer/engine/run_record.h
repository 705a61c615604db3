#pragma once

#include "installer/engine/install_record.h"
#include "installer/engine/unpack.h"
#include "installer/files/install_folder.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

/// What one run learnt for the install record, step by step.
struct RunFacts {
    /// Every place the manifest lists, whatever became of its file.
    std::set<FolderPath> listed;
    /// The listed files that stand as the manifest lists them (checked or downloaded), with
    /// the manifest's digest.
    std::map<FolderPath, std::string> installed;
    /// What the archives unpacked in this run wrote.
    std::vector<UnpackedArchive> unpacked;
    /// The runtime's folder, when the run fetched the runtime.
    std::optional<FolderPath> runtime_folder;
    /// What the shortcut step made; none when it did not run.
    std::optional<std::set<OutsideEntry>> outside;
    /// A file that failed, an archive that did not unpack, or a stop: then nothing is removed.
    bool failed = false;
};

/// The record after the run: the earlier record with this run's facts laid over it. Files of
/// archives unpacked now replace what the same archives wrote before (with the digests they
/// have on disk now); after a run that went through, dropped files leave the record (removed,
/// or now the player's); after one that failed they stay, for the next run to look at.
InstallRecord next_record(const InstallFolder& folder, const InstallRecord& previous, const RunFacts& facts,
                          const std::vector<FolderPath>& dropped);

}  // namespace velmora
