#include "installer/platform/dpi_awareness.h"

namespace velmora {

std::optional<Failure> declare_dpi_awareness()
{
    return std::nullopt;
}

}  // namespace velmora
