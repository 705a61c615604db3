#include "installer/server_path.h"

namespace velmora {

std::optional<FolderPath> server_path(const Profile& profile, std::string_view name)
{
    const bool nt = profile.is_nt();
    const auto is_separator = [nt](char c) { return c == '/' || (nt && c == '\\'); };
    if (name.empty() || is_separator(name.front()) || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    // A drive ("C:x") or an alternate stream ("a:b") would leave the folder or hide data.
    if (nt && name.find(':') != std::string_view::npos)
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
        if (!component.empty() && component != ".")
            result.emplace_back(component);
        start = end + 1;
    }
    if (result.empty())
        return std::nullopt;
    return result;
}

std::filesystem::path native_relative(const FolderPath& path)
{
    std::filesystem::path result;
    for (const auto& component : path)
        result /= std::filesystem::path(std::u8string(component.begin(), component.end()));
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
