#include "installer/engine/desktop_entry.h"

#include "installer/engine/installer_copy.h"
#include "installer/engine/updater.h"
#include "installer/files/atomic_file.h"
#include "installer/files/install_folder.h"
#include "installer/base/icon_data.h"
#include "installer/base/utf8.h"

#include <fstream>
#include <system_error>

namespace velmora {

namespace {

constexpr const char* entry_name = desktop_entry_file_name;
constexpr const char* icon_name = "velmora-launcher";

std::string utf8_of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool has_control_character(const std::string& text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// A value of type string: a backslash is written as two.
std::string string_value(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else
            escaped.push_back(c);
    }
    return escaped;
}

// The desktop folder from user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute path.
std::optional<std::filesystem::path> configured_desktop(const std::filesystem::path& config,
                                                        const std::filesystem::path& home)
{
    std::ifstream file(config / "user-dirs.dirs");
    std::string line;
    std::optional<std::filesystem::path> found;
    constexpr std::string_view key = "XDG_DESKTOP_DIR=\"";
    while (std::getline(file, line)) {
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            unescaped.push_back(value[i]);
        }
        if (unescaped.rfind("$HOME/", 0) == 0)
            found = home / path_from_utf8(unescaped.substr(6));
        else if (unescaped == "$HOME")
            found = home;
        else if (!unescaped.empty() && unescaped.front() == '/')
            found = path_from_utf8(unescaped);
    }
    return found;
}

// Width and height from a PNG's header, for the icon theme's size folder.
std::optional<std::string> png_size_folder(const std::string& png)
{
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0)
        return std::nullopt;
    const auto read = [&png](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(png[at + i]);
        return value;
    };
    return std::to_string(read(16)) + "x" + std::to_string(read(20));
}

std::optional<Failure> write_atomically(const std::filesystem::path& folder, const std::string& name,
                                        const std::string& content)
{
    const InstallFolder target(folder);
    if (target.open_error())
        return target.open_error()->about(utf8_of(folder));
    AtomicFile file(target, FolderPath{name});
    if (!file.is_open() || !file.write(content) || !file.commit())
        return Failure{utf8_of(folder / name) + ": " + file.error()};
    return std::nullopt;
}

}  // namespace

DesktopFolders desktop_folders(const std::filesystem::path& home, const VariableLookup& variable)
{
    const auto absolute_or = [&](const char* name, const std::filesystem::path& fallback) {
        const auto value = variable(name);
        if (value && !value->empty() && value->front() == '/')
            return path_from_utf8(*value);
        return fallback;
    };
    const std::filesystem::path data = absolute_or("XDG_DATA_HOME", home / ".local" / "share");
    const std::filesystem::path config = absolute_or("XDG_CONFIG_HOME", home / ".config");
    DesktopFolders folders;
    folders.applications = data / "applications";
    folders.icons = data / "icons" / "hicolor";
    folders.desktop = configured_desktop(config, home).value_or(home / "Desktop");
    return folders;
}

std::filesystem::path desktop_icon_path(const DesktopFolders& folders)
{
    const auto size = png_size_folder(built_in_icon_png());
    if (!size)
        return {};
    return folders.icons / *size / "apps" / (std::string(icon_name) + ".png");
}

bool desktop_entry_is_for(const std::string& text, const std::filesystem::path& install_dir)
{
    const std::string path = utf8_of(install_dir);
    if (has_control_character(path))
        return false;
    const std::string line = "\nPath=" + string_value(path) + "\n";
    return text.starts_with("[Desktop Entry]\n") && text.find(line) != std::string::npos;
}

std::optional<std::string> desktop_exec_value(const std::string& program)
{
    if (program.empty() || has_control_character(program))
        return std::nullopt;
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted.push_back('\\');
        if (c == '%')
            quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return string_value(quoted);
}

std::optional<std::string> desktop_entry_text(const std::filesystem::path& updater,
                                              const std::filesystem::path& install_dir,
                                              const std::optional<std::filesystem::path>& uninstaller)
{
    const auto exec = desktop_exec_value(utf8_of(updater));
    const std::string path = utf8_of(install_dir);
    if (!exec || has_control_character(path))
        return std::nullopt;
    std::string removal;
    if (uninstaller) {
        const auto program = desktop_exec_value(utf8_of(*uninstaller));
        const auto folder = desktop_exec_value(path);
        if (!program || !folder)
            return std::nullopt;
        removal = "\n[Desktop Action Uninstall]\n"
                  "Name=Uninstall\n"
                  "Name[ru]=Удалить\n"
                  "Exec=" + *program + " --uninstall " + *folder + "\n";
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velmora Launcher\n"
           "Exec=" + *exec + "\n"
           "Path=" + string_value(path) + "\n"
           "Icon=" + std::string(icon_name) + "\n"
           "Terminal=false\n"
           "Categories=Game;\n"
           "StartupNotify=true\n"
           + std::string(uninstaller ? "Actions=Uninstall;\n" : "") + removal;
}

std::optional<Failure> make_desktop_entries(const State& state, const DesktopFolders& folders,
                                            std::set<OutsideEntry>* made)
{
    const auto note = [made](OutsideEntry entry) {
        if (made != nullptr)
            made->insert(entry);
    };
    const Result<std::filesystem::path> updater = updater_program(state);
    if (!updater)
        return updater.failure();
    // The removal action only where the copy it starts is there (a run that went through keeps it).
    std::optional<std::filesystem::path> uninstaller =
        state.download_path / native_relative(installer_copy_path(state.version));
    std::error_code copy_error;
    if (!std::filesystem::is_regular_file(*uninstaller, copy_error))
        uninstaller.reset();
    const auto text = desktop_entry_text(*updater, state.download_path, uninstaller);
    if (!text)
        return Failure{"the install folder's path cannot be written into a desktop entry"};

    // The icon first, so that an entry never names one that is not there.
    const std::string png = built_in_icon_png();
    if (const auto size = png_size_folder(png)) {
        const std::filesystem::path icon_folder = folders.icons / *size / "apps";
        std::error_code error;
        std::filesystem::create_directories(icon_folder, error);
        if (error)
            return Failure{utf8_of(icon_folder), error};
        if (auto failure = write_atomically(icon_folder, std::string(icon_name) + ".png", png))
            return failure;
        note(OutsideEntry::icon);
    }
    if (state.add_start_menu) {
        std::error_code error;
        std::filesystem::create_directories(folders.applications, error);
        if (error)
            return Failure{utf8_of(folders.applications), error};
        if (auto failure = write_atomically(folders.applications, entry_name, *text))
            return failure;
        note(OutsideEntry::menu_entry);
    }
    if (state.add_desktop) {
        // The desktop is the user's own: a folder that is not there is not made.
        if (!std::filesystem::is_directory(folders.desktop))
            return Failure{utf8_of(folders.desktop) + ": the desktop folder does not exist"};
        if (auto failure = write_atomically(folders.desktop, entry_name, *text))
            return failure;
        note(OutsideEntry::desktop_launcher);
        // Desktops that ask before starting a launcher on the desktop want it executable.
        std::error_code error;
        std::filesystem::permissions(folders.desktop / entry_name,
                                     std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec
                                         | std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add, error);
        if (error)
            return Failure{utf8_of(folders.desktop / entry_name), error};
    }
    return std::nullopt;
}

}  // namespace velmora
