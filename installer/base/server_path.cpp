#include "installer/base/server_path.h"

#include "installer/base/utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace velmora {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Windows takes these as devices in any folder, also with an extension ("nul.txt") and
// with spaces before the dot; COM and LPT also with the superscript digits ¹ ² ³.
bool is_device_name(std::string_view component)
{
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equals_ignoring_case(base, device))
            return true;
    }
    for (std::string_view device : {"COM", "LPT"}) {
        if (base.size() < 4 || !equals_ignoring_case(base.substr(0, 3), device))
            continue;
        const std::string_view number = base.substr(3);
        if ((number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9"
            || number == "\xC2\xB2" || number == "\xC2\xB3")
            return true;
    }
    return false;
}

}  // namespace

bool component_allowed(const Profile& profile, std::string_view component)
{
    if (component.empty() || component.find('\0') != std::string_view::npos)
        return false;
    if (!profile.is_nt())
        return component.find('/') == std::string_view::npos;
    for (const char c : component) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*/\\").find(c) != std::string_view::npos)
            return false;
    }
    if (component.back() == '.' || component.back() == ' ')
        return false;
    return is_valid_utf8(component) && !is_device_name(component);
}

namespace {

// Windows may give a long name a second, short one ("VELMOR~1"); a first component of that
// form could open the private folder on a volume that makes them. Such names are rare at the
// root of a release, so all of them are refused there rather than guessing which is which.
bool short_form(std::string_view component)
{
    const auto tilde = component.find('~');
    if (tilde == std::string_view::npos || tilde == 0 || tilde > 7 || component.size() > 12)
        return false;
    const std::string_view rest = component.substr(tilde + 1);
    return !rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()));
}

}  // namespace

namespace {

// Code points that Linux case-folding folders have dropped from names before comparing them
// (zero widths, joiners, direction marks, variation selectors, tags and the like).
bool is_ignorable(char32_t c)
{
    return c == 0xAD || c == 0x34F || c == 0x61C || (c >= 0x115F && c <= 0x1160) || (c >= 0x17B4 && c <= 0x17B5)
           || (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
           || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF
           || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3)
           || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// A name as a case-insensitive folder would compare it, as far as that could make it the
// private folder's: ASCII letters in one case; the letters that fold or upcase to ASCII ones
// ("ſ" to s on Linux case-folding folders and NTFS, the Kelvin sign to k and the ligatures
// "ﬅ" and "ﬆ" to st on Linux, the dotless "ı" to i on NTFS); ignorable code points dropped.
// Any other code point stays as it is: it cannot spell an ASCII name.
std::string folded_name(std::string_view name)
{
    std::string folded;
    if (!is_valid_utf8(name)) {
        for (const char c : name)
            folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return folded;
    }
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
        const std::string_view encoded = name.substr(i, length);
        i += length;
        if (c < 0x80)
            folded += static_cast<char>(std::tolower(static_cast<int>(c)));
        else if (c == 0x17F)
            folded += 's';
        else if (c == 0x212A)
            folded += 'k';
        else if (c == 0x131)
            folded += 'i';
        else if (c == 0xFB05 || c == 0xFB06)
            folded += "st";
        else if (!is_ignorable(c))
            folded += encoded;
    }
    return folded;
}

}  // namespace

bool reaches_private_folder(const Profile& profile, std::string_view first)
{
    // Case-insensitive folders are common on both kinds of system, and fold more than ASCII.
    return folded_name(first) == private_folder_name || (profile.is_nt() && short_form(first));
}

std::optional<FolderPath> server_path(const Profile& profile, std::string_view name)
{
    const bool nt = profile.is_nt();
    const auto is_separator = [nt](char c) { return c == '/' || (nt && c == '\\'); };
    if (name.empty() || is_separator(name.front()))
        return std::nullopt;

    FolderPath result;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        const std::string_view component = name.substr(start, end - start);
        if (component == "..")
            return std::nullopt;
        if (!component.empty() && component != ".") {
            if (!component_allowed(profile, component))
                return std::nullopt;
            result.emplace_back(component);
        }
        start = end + 1;
    }
    if (result.empty() || reaches_private_folder(profile, result.front()))
        return std::nullopt;
    return result;
}

std::filesystem::path native_relative(const FolderPath& path)
{
    std::filesystem::path result;
    for (const auto& component : path)
        result /= path_from_utf8(component);
    return result;
}

std::string joined(const FolderPath& path)
{
    std::string text;
    for (const auto& component : path) {
        if (!text.empty())
            text.push_back('/');
        text += component;
    }
    return text;
}

}  // namespace velmora
