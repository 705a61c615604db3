#include "installer/dpi_awareness.h"

#include <windows.h>

namespace velmora {

namespace {

std::string describe_last_error()
{
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length > 0) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        result.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr, nullptr);
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
            result.pop_back();
    }
    LocalFree(text);
    return result.empty() ? "error " + std::to_string(code) : result;
}

}  // namespace

std::optional<std::string> declare_dpi_awareness()
{
    // Loaded at run time: shcore and the function are missing before Windows 8.1.
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    if (shcore == nullptr)
        return describe_last_error();
    using SetAwareness = HRESULT(WINAPI*)(int);
    auto set_awareness = reinterpret_cast<SetAwareness>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    if (set_awareness == nullptr) {
        std::string reason = describe_last_error();
        FreeLibrary(shcore);
        return reason;
    }
    set_awareness(1);  // PROCESS_SYSTEM_DPI_AWARE
    FreeLibrary(shcore);
    return std::nullopt;
}

}  // namespace velmora
