#include "installer/platform/long_path.h"

#include <vector>

namespace velmora {

std::wstring extended_length_path(std::wstring_view path)
{
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\") || path.starts_with(L"\\??\\"))
        return std::wstring(path);
    std::wstring text(path);
    for (wchar_t& c : text) {
        if (c == L'/')
            c = L'\\';
    }
    const bool drive = text.size() >= 3 && ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'))
                       && text[1] == L':' && text[2] == L'\\';
    const bool unc = text.starts_with(L"\\\\") && text.size() > 2 && text[2] != L'\\';
    if (!drive && !unc)
        return text;

    std::vector<std::wstring> parts;
    std::size_t position = drive ? 3 : 2;
    while (position <= text.size()) {
        std::size_t end = text.find(L'\\', position);
        if (end == std::wstring::npos)
            end = text.size();
        parts.push_back(text.substr(position, end - position));
        position = end + 1;
    }
    std::wstring result = drive ? L"\\\\?\\" + text.substr(0, 2) : L"\\\\?\\UNC";
    // A share's server and share name are taken first, so ".." never climbs out of them.
    if (unc) {
        std::size_t taken = 0;
        for (auto it = parts.begin(); it != parts.end() && taken < 2;) {
            if (it->empty()) {
                it = parts.erase(it);
                continue;
            }
            result += L"\\" + *it;
            it = parts.erase(it);
            ++taken;
        }
        if (taken < 2)
            return text;  // "\\server" alone names no share
    }
    std::vector<std::wstring> kept;
    for (const std::wstring& part : parts) {
        if (part.empty() || part == L".")
            continue;
        if (part == L"..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    for (const std::wstring& part : kept)
        result += L"\\" + part;
    if (kept.empty() && drive)
        result += L"\\";
    return result;
}

}  // namespace velmora
