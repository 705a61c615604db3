#pragma once

#include "installer/app/arguments.h"
#include "installer/engine/state.h"

#include <filesystem>
#include <optional>

namespace velmora {

/// The folder a removal is asked for: the one named; else, for a copy the installer kept in an
/// install folder's private folder, that install folder; else the profile's default.
std::filesystem::path removal_folder(const Arguments& arguments, const State& state,
                                     const std::optional<std::filesystem::path>& program);

/// The removal of `folder`'s launcher: its page in the window, or with --quiet the removal at
/// once without a window. Returns the exit status: 0 removed (or the window closed), 1 something
/// could not be removed, 5 another installer works on the folder. Needs the toolkit's
/// application object (a QApplication for the window).
int run_uninstall(const State& state, const Arguments& arguments, const std::filesystem::path& folder);

}  // namespace velmora
