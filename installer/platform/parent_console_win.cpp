#include "installer/platform/parent_console.h"

#include <windows.h>

#include <cstdio>

#include <io.h>

namespace velmora {

namespace {

// A stream counts as given when its handle leads somewhere: a file or pipe that the parent
// redirected it to must be kept, not replaced by the console.
bool is_given(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attach_parent_console()
{
    const bool output_given = is_given(STD_OUTPUT_HANDLE);
    const bool error_given = is_given(STD_ERROR_HANDLE);
    if (output_given && error_given)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // The C streams were set up at start with no handle behind them; they are opened again on
    // the console now that there is one. The streams stay open until the process ends.
    if (!output_given && _wfreopen(L"CONOUT$", L"w", stdout) != nullptr)
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    if (!error_given && _wfreopen(L"CONOUT$", L"w", stderr) != nullptr)
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
}

}  // namespace velmora
