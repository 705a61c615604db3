#include "installer/engine/path_confinement.h"

namespace velmora {

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool has_drive(std::string_view name)
{
    return name.size() >= 2 && name[1] == ':'
           && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

}  // namespace

std::optional<std::filesystem::path> confined_relative_path(std::string_view name)
{
    if (name.empty() || is_separator(name.front()) || has_drive(name)
        || name.find('\0') != std::string_view::npos)
        return std::nullopt;

    std::filesystem::path result;
    std::size_t start = 0;
    bool names_something = false;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        const std::string_view component = name.substr(start, end - start);
        if (component == "..")
            return std::nullopt;
        if (!component.empty() && component != ".") {
            result /= std::filesystem::path(std::u8string(component.begin(), component.end()));
            names_something = true;
        }
        start = end + 1;
    }
    if (!names_something)
        return std::nullopt;
    // A component like "C:" inside the name would re-root the path on Windows.
    if (result.is_absolute() || result.has_root_name() || result.has_root_directory())
        return std::nullopt;
    return result;
}

}  // namespace velmora
