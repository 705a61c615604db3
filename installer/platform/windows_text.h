#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace velmora {

/// UTF-8 to UTF-16, for Windows calls.
std::wstring widen(std::string_view text);

/// UTF-16 from Windows to UTF-8.
std::string narrow(std::wstring_view text);

/// The system's description of a Windows error code, as UTF-8.
std::string describe_windows_error(unsigned long code);

/// A Windows error code as an error code whose message is describe_windows_error's text: the
/// standard library's own Windows category reads the ANSI code page and drops the final period.
std::error_code windows_error(unsigned long code);

}  // namespace velmora
