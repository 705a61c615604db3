#pragma once

#include <optional>
#include <string>

namespace velmora {

/// Declares the process aware of the system's DPI setting, so that Windows does not stretch
/// its windows as bitmaps. The call's own error code is not examined; the result is the
/// reason when the call cannot be made at all. Other systems have nothing to declare.
std::optional<std::string> declare_dpi_awareness();

}  // namespace velmora
