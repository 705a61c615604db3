#pragma once

#include <filesystem>
#include <optional>

class QLabel;
class QWidget;

namespace velmora {

/// The line that tells a player where this run's log is, so that it can be sent on to
/// support: "Журнал установки: {path}", selectable for copying, named "log_path_label".
/// Stands below a page's own texts, which stay as they are. None when there is no log file.
QLabel* make_log_path_line(QWidget* parent, const std::optional<std::filesystem::path>& log_file);

}  // namespace velmora
