#pragma once

#include "installer/engine/state.h"
#include "installer/ui/progress_page.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

class QLineEdit;
class QWidget;

namespace velmora {

/// Asks the user for a folder: a title and a starting folder in, the chosen folder or none out.
using DirectoryChooser =
    std::function<std::optional<std::filesystem::path>(QWidget* parent, const QString& title,
                                                       const std::filesystem::path& start)>;

/// Qt's modal directory dialog.
std::optional<std::filesystem::path> qt_directory_chooser(QWidget* parent, const QString& title,
                                                          const std::filesystem::path& start);

/// Builds the options page in the empty window: the texts, the two shortcut choices, the
/// install path with its chooser, and the Install and Close buttons. Install hands the run to
/// `runner` (the real install when empty).
void window_p1(QWidget* root, State& state, DirectoryChooser chooser = qt_directory_chooser,
               InstallRunner runner = {});

/// Takes a non-empty field text into download_path and returns download_path.
std::filesystem::path get_path(State& state, const QLineEdit& entry);

/// The chooser button's action.
void choice_path(State& state, QLineEdit& entry, const DirectoryChooser& chooser);

}  // namespace velmora
