#pragma once

#include <filesystem>
#include <optional>
#include <string>

class QWidget;

namespace velmora {

/// Fills the 640 x 160 window with the notice that the server cannot be reached, naming
/// the authentication host, the log file's path below it when there is one, and a Close button.
void build_offline_notice(QWidget* root, const std::string& auth_server,
                          const std::optional<std::filesystem::path>& log_file = std::nullopt);

}  // namespace velmora
