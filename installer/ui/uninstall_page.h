#pragma once

#include "installer/engine/uninstall.h"

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace velmora {

/// Runs the removal the page asks for: `player_files` when the player ticked the box.
using RemovalRunner = std::function<RemovalReport(bool player_files)>;

/// The removal page: what will be removed (the folder, the installer's files in it, its
/// shortcuts and entries), a box for the player's own files (off), and the Remove and Close
/// buttons. Remove runs `runner` once and says how it went, with what could not be removed and,
/// where something could not, the log file's path.
void window_uninstall(QWidget* root, const RemovalPreview& preview, RemovalRunner runner,
                      const std::optional<std::filesystem::path>& log_file);

}  // namespace velmora
