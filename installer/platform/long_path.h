#pragma once

#include <string>
#include <string_view>

namespace velmora {

/// `path` in Windows' extended-length form, to which no 260-character limit applies:
/// "C:\a\b" becomes "\\?\C:\a\b" and "\\server\share\a" becomes "\\?\UNC\server\share\a".
/// Since Windows then takes every component literally, forward slashes become backslashes and
/// "." and ".." are resolved here (never above the drive or share). A path already in that
/// form or naming a device ("\\.\"), and one that is not absolute, come back as they are.
std::wstring extended_length_path(std::wstring_view path);

}  // namespace velmora
