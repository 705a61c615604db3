#include "installer/engine/shortcut_removal.h"

#include "installer/base/log.h"
#include "installer/engine/shortcuts.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>

namespace velmora {

namespace {

// Entries and links are small; anything larger is no file of the installer.
constexpr std::size_t most_bytes_read = 64 * 1024;

std::optional<std::string> small_file(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::string text(most_bytes_read + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > most_bytes_read)
        return std::nullopt;
    return text;
}

// Removes `path` when `ours` says its content is the installer's for this folder.
void remove_if_ours(const std::filesystem::path& path, const std::function<bool(const std::string&)>& ours,
                    std::vector<std::string>& failures)
{
    const auto text = small_file(path);
    if (!text)
        return;
    if (!ours(*text)) {
        debug_print("Kept " + render(path) + ": it belongs to another install folder.");
        return;
    }
    std::error_code error;
    if (std::filesystem::remove(path, error)) {
        debug_print("Removed " + render(path));
        return;
    }
    const std::string line = "Cannot remove " + render(path) + ": " + error.message();
    debug_print(line);
    failures.push_back(line);
}

// A shell link keeps its target's path in UTF-16 (and, in older links, in the ANSI code page).
bool link_leads_into(const std::string& bytes, const std::filesystem::path& install_dir)
{
    std::filesystem::path folder = install_dir;
    folder.make_preferred();
    // With the separator after it, so that "C:\Games\velmora2" is no path into "C:\Games\velmora".
    folder /= "";
    const std::u16string wide = folder.u16string();
    std::string utf16;
    for (const char16_t c : wide) {
        utf16.push_back(static_cast<char>(c & 0xFF));
        utf16.push_back(static_cast<char>(c >> 8));
    }
    const std::u8string narrow = folder.u8string();
    return (!utf16.empty() && bytes.find(utf16) != std::string::npos)
           || (!narrow.empty() && bytes.find(std::string(narrow.begin(), narrow.end())) != std::string::npos);
}

}  // namespace

std::vector<std::string> remove_desktop_entries(const std::filesystem::path& install_dir, const DesktopFolders& folders)
{
    std::vector<std::string> failures;
    const auto ours = [&install_dir](const std::string& text) { return desktop_entry_is_for(text, install_dir); };
    remove_if_ours(folders.applications / desktop_entry_file_name, ours, failures);
    remove_if_ours(folders.desktop / desktop_entry_file_name, ours, failures);
    // The icon serves every install's entries: it goes with the last of them.
    std::error_code error;
    const bool entry_left = std::filesystem::exists(folders.applications / desktop_entry_file_name, error)
                            || std::filesystem::exists(folders.desktop / desktop_entry_file_name, error);
    if (!entry_left) {
        const std::filesystem::path icon = desktop_icon_path(folders);
        if (!icon.empty())
            remove_if_ours(icon, [](const std::string&) { return true; }, failures);
    }
    return failures;
}

std::vector<std::string> remove_shell_links(const std::filesystem::path& install_dir, ShellFacilities& facilities)
{
    std::vector<std::string> failures;
    if (const auto unloaded = facilities.load()) {
        debug_print("The shortcut facilities are not installed (" + unloaded->text() + "); shortcuts cannot be removed.");
        return failures;
    }
    const auto ours = [&install_dir](const std::string& bytes) { return link_leads_into(bytes, install_dir); };
    if (const auto desktop = facilities.desktop_folder())
        remove_if_ours(*desktop / shell_link_name, ours, failures);
    if (const auto start_menu = facilities.start_menu_folder())
        remove_if_ours(*start_menu / shell_link_name, ours, failures);
    return failures;
}

std::vector<std::string> remove_shortcuts(const Profile& profile, const std::filesystem::path& install_dir,
                                          const std::set<OutsideEntry>&, bool)
{
    // Every entry is told apart by its own text, so neither the record's list nor its absence
    // changes what is looked for: a record's word alone never removes a file outside the folder.
    if (profile.is_nt()) {
        const std::unique_ptr<ShellFacilities> facilities = system_shell_facilities();
        return remove_shell_links(install_dir, *facilities);
    }
    const auto folders = system_desktop_folders();
    if (!folders) {
        debug_print("The home folder is not known: the menu entries cannot be removed.");
        return {};
    }
    return remove_desktop_entries(install_dir, *folders);
}

}  // namespace velmora
