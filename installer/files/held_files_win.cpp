#include "installer/files/held_files.h"

#include <windows.h>

#include <algorithm>

namespace velmora {

namespace {

bool held_by_another(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Access denied is also what a file truly closed to the player says (a read-only file, a
// folder in the way, its permissions): waited for only briefly, for a delete still pending.
constexpr ULONGLONG access_denied_patience_ms = 2000;

}  // namespace

bool retry_while_held(const std::function<bool()>& operation, std::chrono::milliseconds patience)
{
    const ULONGLONG started = GetTickCount64();
    const ULONGLONG deadline = started + static_cast<ULONGLONG>(patience.count());
    DWORD wait = 50;
    for (;;) {
        if (operation())
            return true;
        const DWORD error = GetLastError();
        const ULONGLONG now = GetTickCount64();
        const ULONGLONG limit = error == ERROR_ACCESS_DENIED
                                    ? std::min(deadline, started + access_denied_patience_ms)
                                    : deadline;
        if (!held_by_another(error) || now >= limit)
            return false;
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(wait, limit - now)));
        wait = std::min<DWORD>(wait * 2, 1000);
        SetLastError(error);
    }
}

}  // namespace velmora
