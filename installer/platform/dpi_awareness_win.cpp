#include "installer/platform/dpi_awareness.h"

#include "installer/platform/windows_text.h"

#include <windows.h>

namespace velmora {

std::optional<Failure> declare_dpi_awareness()
{
    // Loaded at run time: shcore and the function are missing before Windows 8.1.
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    if (shcore == nullptr)
        return Failure{{}, windows_error(GetLastError())};
    using SetAwareness = HRESULT(WINAPI*)(int);
    auto set_awareness = reinterpret_cast<SetAwareness>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    if (set_awareness == nullptr) {
        Failure failure{{}, windows_error(GetLastError())};
        FreeLibrary(shcore);
        return failure;
    }
    set_awareness(1);  // PROCESS_SYSTEM_DPI_AWARE
    FreeLibrary(shcore);
    return std::nullopt;
}

}  // namespace velmora
