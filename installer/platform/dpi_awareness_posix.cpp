#include "installer/platform/dpi_awareness.h"

namespace velmora {

std::optional<std::string> declare_dpi_awareness()
{
    return std::nullopt;
}

}  // namespace velmora
