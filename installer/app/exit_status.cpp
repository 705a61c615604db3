#include "installer/app/exit_status.h"

namespace velmora {

Outcome outcome_of(RunEnd end, int errors, int signal)
{
    // A stop asked for by a signal ends the run early whatever it met on the way out (a fetch
    // cut short reads as a connection failure).
    if (signal == 2)
        return {128 + signal, "interrupted"};
    if (signal != 0)
        return {128 + signal, "terminated"};
    switch (end) {
    case RunEnd::installed: return errors == 0 ? Outcome{exit_status::success, "installed"}
                                               : Outcome{exit_status::files_failed, "files_failed"};
    case RunEnd::up_to_date: return errors == 0 ? Outcome{exit_status::success, "up_to_date"}
                                                : Outcome{exit_status::files_failed, "files_failed"};
    case RunEnd::unreachable: return {exit_status::unreachable, "unreachable"};
    case RunEnd::refused: return {exit_status::refused, "refused"};
    case RunEnd::folder_unusable: return {exit_status::folder_unusable, "folder_unusable"};
    case RunEnd::cancelled: return {exit_status::files_failed, "stopped"};
    case RunEnd::stopped: break;
    }
    return {exit_status::files_failed, "stopped"};
}

}  // namespace velmora
