#include "installer/files/held_files.h"

#include <windows.h>

#include <algorithm>

namespace velmora {

namespace {

bool held_by_another(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

}  // namespace

bool retry_while_held(const std::function<bool()>& operation, std::chrono::milliseconds patience)
{
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(patience.count());
    DWORD wait = 50;
    for (;;) {
        if (operation())
            return true;
        const DWORD error = GetLastError();
        const ULONGLONG now = GetTickCount64();
        if (!held_by_another(error) || now >= deadline)
            return false;
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(wait, deadline - now)));
        wait = std::min<DWORD>(wait * 2, 1000);
        SetLastError(error);
    }
}

}  // namespace velmora
