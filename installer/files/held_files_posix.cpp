/*
 * Passes the single attempt's result straight back; the patience goes unused.
 */
#include "installer/files/held_files.h"

namespace velmora {

bool retry_while_held(const std::function<bool()>& operation, std::chrono::milliseconds)
{
    return operation();
}

}  // namespace velmora
