#include "installer/engine/shortcuts.h"

#include "installer/engine/desktop_entry.h"
#include "installer/engine/updater.h"
#include "installer/base/log.h"
#include "installer/platform/home_directory.h"

#include <cstdlib>

namespace velmora {

namespace {

constexpr const char* shortcut_name = shell_link_name;

std::optional<Failure> make_shortcut(ShellAutomation& shell, const std::filesystem::path& folder,
                                     const std::wstring& target, const std::wstring& working_directory)
{
    const auto made = shell.create_shortcut(folder / shortcut_name);
    if (!made)
        return made.failure();
    ShellShortcut& shortcut = **made;
    if (auto failed = shortcut.set_property("Targetpath", target))
        return failed;
    if (auto failed = shortcut.set_property("WorkingDirectory", working_directory))
        return failed;
    if (auto failed = shortcut.set_property("IconLocation", target))
        return failed;
    return shortcut.save();
}

std::optional<Failure> make_chosen_shortcuts(const State& state, ShellFacilities& facilities,
                                             std::set<OutsideEntry>& made)
{
    const auto desktop = facilities.desktop_folder();
    if (!desktop)
        return desktop.failure();

    const Result<std::filesystem::path> updater = updater_program(state);
    if (!updater)
        return updater.failure();
    std::filesystem::path target_path = *updater;
    target_path.make_preferred();
    std::filesystem::path install_dir = state.download_path;
    install_dir.make_preferred();
    const std::wstring target = target_path.wstring();
    const std::wstring working_directory = install_dir.wstring();

    const auto shell = facilities.create_automation();
    if (!shell)
        return shell.failure();
    if (state.add_desktop) {
        if (auto failed = make_shortcut(**shell, *desktop, target, working_directory))
            return failed;
        made.insert(OutsideEntry::desktop_shortcut);
    }
    if (state.add_start_menu) {
        const auto start_menu = facilities.start_menu_folder();
        if (!start_menu)
            return start_menu.failure();
        if (auto failed = make_shortcut(**shell, *start_menu, target, working_directory))
            return failed;
        made.insert(OutsideEntry::start_menu_shortcut);
    }
    return std::nullopt;
}

std::set<OutsideEntry> run_shortcut_step(const State& state, ShellFacilities* facilities,
                                         const DesktopFolders* desktop_folders)
{
    std::set<OutsideEntry> made;
    if (!state.add_desktop && !state.add_start_menu) {
        debug_print("Creating shortcuts skipped.");
        return made;
    }
    debug_print("Creating shortcuts...");
    if (state.version.is_nt()) {
        const std::optional<Failure> unloaded =
            facilities != nullptr ? facilities->load() : Failure{"no shell facilities on this system"};
        if (unloaded) {
            debug_print("The shortcut facilities are not installed (" + unloaded->text()
                        + "); shortcuts cannot be created.");
            return made;
        }
        if (auto failure = make_chosen_shortcuts(state, *facilities, made))
            debug_print("Failed to create shortcut: " + failure->text());
        return made;
    }
    if (state.version.is_posix()) {
        if (desktop_folders == nullptr) {
            debug_print("Failed to create shortcut: the home folder is not known");
            return made;
        }
        if (auto failure = make_desktop_entries(state, *desktop_folders, &made))
            debug_print("Failed to create shortcut: " + failure->text());
    }
    return made;
}

}  // namespace

std::optional<DesktopFolders> system_desktop_folders()
{
    const auto home = home_directory();
    if (!home)
        return std::nullopt;
    return desktop_folders(*home, [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    });
}

std::set<OutsideEntry> create_shortcuts(const State& state)
{
    // The facilities are loaded only when a shortcut is to be made on Windows.
    std::unique_ptr<ShellFacilities> facilities;
    if (state.version.is_nt() && (state.add_desktop || state.add_start_menu))
        facilities = system_shell_facilities();
    std::optional<DesktopFolders> folders;
    if (state.version.is_posix() && (state.add_desktop || state.add_start_menu))
        folders = system_desktop_folders();
    return run_shortcut_step(state, facilities.get(), folders ? &*folders : nullptr);
}

std::set<OutsideEntry> create_shortcuts(const State& state, ShellFacilities& facilities)
{
    return run_shortcut_step(state, &facilities, nullptr);
}

std::set<OutsideEntry> create_shortcuts(const State& state, const DesktopFolders& folders)
{
    return run_shortcut_step(state, nullptr, &folders);
}

}  // namespace velmora
