#include "installer/platform/parent_console.h"

namespace velmora {

void attach_parent_console()
{
    // A POSIX program inherits its standard streams from whoever started it.
}

}  // namespace velmora
