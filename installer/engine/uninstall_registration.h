#pragma once

#include "installer/engine/install_record.h"
#include "installer/engine/state.h"
#include "installer/files/install_folder.h"
#include "installer/platform/uninstall_entry.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

/// The entry's key in Windows' list of installed programs: "VelmoraLauncher-" and a digest of
/// the install folder's path (compared as Windows compares names, without case), so that each
/// folder has one entry of its own and every run on it finds the same.
std::string uninstall_entry_key(const std::filesystem::path& folder);

/// The command line that starts `program` with `arguments` after it: the program quoted,
/// then " --uninstall " and the folder quoted (a trailing separator dropped, which would
/// escape the closing quote), then `extra` when given.
std::string removal_command(const std::filesystem::path& program, const std::filesystem::path& folder,
                            const std::string& extra = {});

/// The entry for the install in `state`'s folder: named after the launcher, its icon the
/// updater's, the build's publisher and version, the removal through the installer's copy in
/// the folder (and quietly with --quiet), its size the files the record lists.
UninstallEntryValues uninstall_entry_values(const State& state, const InstallFolder& folder, const InstallRecord& record);

/// After a run that went through on "nt", where the folder keeps the installer's copy: writes
/// the entry. Gives the failure, or nothing.
std::optional<Failure> register_for_removal(const State& state, const InstallFolder& folder,
                                            const InstallRecord& record);

}  // namespace velmora
