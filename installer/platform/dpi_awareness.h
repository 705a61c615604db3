#pragma once

#include "installer/base/failure.h"

#include <optional>

namespace velmora {

/// Declares the process aware of the system's DPI setting, so that Windows does not stretch
/// its windows as bitmaps. The call's own error code is not examined; the result is the
/// failure when the call cannot be made at all. Other systems have nothing to declare.
std::optional<Failure> declare_dpi_awareness();

}  // namespace velmora
