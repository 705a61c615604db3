#pragma once

#include <string>

class QWidget;

namespace velmora {

/// Fills the 640 x 160 window with the notice that the server cannot be reached, naming
/// the authentication host, and a Close button.
void build_offline_notice(QWidget* root, const std::string& auth_server);

}  // namespace velmora
