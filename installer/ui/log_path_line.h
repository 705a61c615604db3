#pragma once

#include <filesystem>
#include <optional>

class QLabel;
class QWidget;

namespace velmora {

/// The line that tells a player where this run's log is, so that it can be sent on to
/// support: "Журнал установки: {path}", selectable for copying, named "log_path_label".
/// Stands below a page's own texts, which stay as they are. A line wider than
/// `log_path_line_width` wraps after the path's separators (and spaces and hyphens), so that a
/// long home folder neither runs off the page nor cuts off the file's name, and what a player
/// copies stays the whole line; only a run with nowhere to break is elided in the middle, the
/// whole line then in its tooltip. None when there is no log file.
QLabel* make_log_path_line(QWidget* parent, const std::optional<std::filesystem::path>& log_file);

/// The widest the line is drawn: the 640-pixel page less 40 pixels on each side, which also
/// fits inside the removal page's frame.
inline constexpr int log_path_line_width = 560;

}  // namespace velmora
