#pragma once

#include "installer/base/cancellation.h"
#include "installer/engine/uninstall.h"

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace velmora {

/// Runs the removal the page asks for, on a thread of its own: `player_files` when the player
/// ticked the box; `cancellation` is set when the player closes the window meanwhile.
using RemovalRunner = std::function<RemovalReport(bool player_files, const Cancellation& cancellation)>;

/// The removal page: what will be removed (the folder, the installer's files in it, its
/// shortcuts and entries), a box for the player's own files (off), and the Remove and Close
/// buttons. Remove runs `runner` once, off the window's thread, and says how it went, with what
/// could not be removed and, where something could not, the log file's path. A close while it
/// runs stops it at its next safe point and closes the window once it has returned.
void window_uninstall(QWidget* root, const RemovalPreview& preview, RemovalRunner runner,
                      const std::optional<std::filesystem::path>& log_file);

}  // namespace velmora
