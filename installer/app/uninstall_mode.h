#pragma once

#include "installer/app/arguments.h"
#include "installer/base/cancellation.h"
#include "installer/base/failure.h"
#include "installer/engine/state.h"

#include <filesystem>
#include <optional>

namespace velmora {

/// The folder a removal is asked for: the one named; else, for a copy the installer kept in an
/// install folder's private folder, that install folder; else the profile's default.
std::filesystem::path removal_folder(const Arguments& arguments, const State& state,
                                     const std::optional<std::filesystem::path>& program);

/// Whether the removal must run from a copy outside the folder: on "nt", where a running
/// program cannot be removed, when `program` is the folder's own copy of the installer (the one
/// that the list of installed programs and the shortcuts start).
bool removal_runs_elsewhere(const Profile& profile, const std::optional<std::filesystem::path>& program,
                            const std::filesystem::path& folder);

/// Starts a copy of `program`, in a new folder of its own in the temporary folder, with the same
/// removal of `folder`, detached; gives the failure, or nothing once it runs.
std::optional<Failure> start_removal_elsewhere(const std::filesystem::path& program, const Arguments& arguments,
                                               const std::filesystem::path& folder);

/// The removal of `folder`'s launcher: its page in the window, or with --quiet the removal at
/// once without a window. Returns the exit status: 0 removed (or the window closed), 1 something
/// could not be removed, 5 another installer works on the folder. The quiet removal stops at
/// its next safe point once `cancellation` is set; the page's removal has one of its own, set
/// by a close. Needs the toolkit's application object (a QApplication for the window).
int run_uninstall(const State& state, const Arguments& arguments, const std::filesystem::path& folder,
                  const Cancellation& cancellation);

}  // namespace velmora
