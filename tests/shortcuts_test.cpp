#include "installer/engine/shortcuts.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora {
namespace {

using Strings = std::vector<std::string>;

// Records every call to the Windows facilities and fails the one it is told to.
class RecordingFacilities : public ShellFacilities {
public:
    Strings calls;
    std::string fail_at;  // a call text to fail, e.g. "desktop_folder" or "save C:/Desktop/Velmora Launcher.lnk"
    bool loadable = true;

    /// The failure of `call`, where it is the one to fail.
    std::optional<Failure> failing(const std::string& call)
    {
        calls.push_back(call);
        if (call != fail_at)
            return std::nullopt;
        return Failure{"refused: " + call};
    }

    class Shortcut : public ShellShortcut {
    public:
        Shortcut(RecordingFacilities& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
        std::optional<Failure> set_property(const std::string& name, const std::wstring& value) override
        {
            return owner_.failing(name + " " + std::string(value.begin(), value.end()));
        }
        std::optional<Failure> save() override { return owner_.failing("save " + path_); }

    private:
        RecordingFacilities& owner_;
        std::string path_;
    };

    class Shell : public ShellAutomation {
    public:
        explicit Shell(RecordingFacilities& owner) : owner_(owner) {}
        Result<std::unique_ptr<ShellShortcut>> create_shortcut(const std::filesystem::path& path) override
        {
            if (auto failure = owner_.failing("CreateShortCut " + path.string()))
                return *failure;
            return std::unique_ptr<ShellShortcut>(std::make_unique<Shortcut>(owner_, path.string()));
        }

    private:
        RecordingFacilities& owner_;
    };

    std::optional<Failure> load() override
    {
        calls.push_back("load");
        if (loadable)
            return std::nullopt;
        return Failure{"no shell32"};
    }
    Result<std::filesystem::path> desktop_folder() override
    {
        if (auto failure = failing("desktop_folder"))
            return *failure;
        return std::filesystem::path("C:/Users/u/Desktop");
    }
    Result<std::filesystem::path> start_menu_folder() override
    {
        if (auto failure = failing("start_menu_folder"))
            return *failure;
        return std::filesystem::path("C:/Users/u/Start Menu");
    }
    Result<std::unique_ptr<ShellAutomation>> create_automation() override
    {
        if (auto failure = failing("WScript.Shell"))
            return *failure;
        return std::unique_ptr<ShellAutomation>(std::make_unique<Shell>(*this));
    }
};

State windows_state(bool desktop, bool start_menu)
{
    State state;
    state.version = Profile{"nt"};
    state.download_path = "C:/Users/u/AppData/Local/velmora";
    state.updater = "updater.exe";
    state.add_desktop = desktop;
    state.add_start_menu = start_menu;
    return state;
}

const std::string target = "C:/Users/u/AppData/Local/velmora/updater.exe";
const std::string folder = "C:/Users/u/AppData/Local/velmora";
const Strings desktop_calls = {"CreateShortCut C:/Users/u/Desktop/Velmora Launcher.lnk", "Targetpath " + target,
                               "WorkingDirectory " + folder, "IconLocation " + target,
                               "save C:/Users/u/Desktop/Velmora Launcher.lnk"};
const Strings start_menu_calls = {"start_menu_folder", "CreateShortCut C:/Users/u/Start Menu/Velmora Launcher.lnk",
                                  "Targetpath " + target, "WorkingDirectory " + folder, "IconLocation " + target,
                                  "save C:/Users/u/Start Menu/Velmora Launcher.lnk"};

Strings concat(std::initializer_list<Strings> parts)
{
    Strings all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct ShortcutCase {
    friend void PrintTo(const ShortcutCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    bool desktop;
    bool start_menu;
    std::string fail_at;
    Strings calls;
    Strings log;
};

class Shortcuts : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(Shortcuts, FollowTheWindowsOrder)
{
    const ShortcutCase& c = GetParam();
    RecordingFacilities facilities;
    facilities.fail_at = c.fail_at;
    test::LogCapture log;
    create_shortcuts(windows_state(c.desktop, c.start_menu), facilities);
    EXPECT_EQ(log.lines(), c.log);
    EXPECT_EQ(facilities.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Shortcuts,
    ::testing::Values(
        ShortcutCase{"both_off", false, false, "", {}, {"Creating shortcuts skipped."}},
        ShortcutCase{"both_on",
                     true,
                     true,
                     "",
                     concat({{"load", "desktop_folder", "WScript.Shell"}, desktop_calls, start_menu_calls}),
                     {"Creating shortcuts..."}},
        ShortcutCase{"only_start_menu",
                     false,
                     true,
                     "",
                     concat({{"load", "desktop_folder", "WScript.Shell"}, start_menu_calls}),
                     {"Creating shortcuts..."}},
        ShortcutCase{"only_start_menu_desktop_lookup_fails",
                     false,
                     true,
                     "desktop_folder",
                     {"load", "desktop_folder"},
                     {"Creating shortcuts...", "Failed to create shortcut: refused: desktop_folder"}},
        ShortcutCase{"desktop_saved_then_start_menu_fails",
                     true,
                     true,
                     "save C:/Users/u/Start Menu/Velmora Launcher.lnk",
                     concat({{"load", "desktop_folder", "WScript.Shell"}, desktop_calls, start_menu_calls}),
                     {"Creating shortcuts...",
                      "Failed to create shortcut: refused: save C:/Users/u/Start Menu/Velmora Launcher.lnk"}},
        ShortcutCase{"automation_object_fails",
                     true,
                     false,
                     "WScript.Shell",
                     {"load", "desktop_folder", "WScript.Shell"},
                     {"Creating shortcuts...", "Failed to create shortcut: refused: WScript.Shell"}},
        ShortcutCase{"property_fails",
                     true,
                     false,
                     "IconLocation " + target,
                     {"load", "desktop_folder", "WScript.Shell", desktop_calls[0], desktop_calls[1], desktop_calls[2],
                      desktop_calls[3]},
                     {"Creating shortcuts...", "Failed to create shortcut: refused: IconLocation " + target}}),
    [](const auto& info) { return info.param.name; });

TEST(ShortcutsWindows, FacilitiesThatCannotBeLoadedSaySo)
{
    RecordingFacilities facilities;
    facilities.loadable = false;
    test::LogCapture log;
    create_shortcuts(windows_state(true, true), facilities);
    EXPECT_EQ(log.lines(),
              (Strings{"Creating shortcuts...",
                       "The shortcut facilities are not installed (no shell32); shortcuts cannot be created."}));
    EXPECT_EQ(facilities.calls, Strings{"load"});
}

TEST(ShortcutsLinux, AreNotAskedOfTheWindowsShell)
{
    State state = windows_state(true, false);
    state.version = Profile{"posix"};
    RecordingFacilities facilities;
    test::LogCapture log;
    create_shortcuts(state, facilities);
    EXPECT_EQ(log.lines(), (Strings{"Creating shortcuts...", "Failed to create shortcut: the home folder is not known"}));
    EXPECT_TRUE(facilities.calls.empty());

    state.add_desktop = false;
    test::LogCapture skipped;
    create_shortcuts(state);
    EXPECT_EQ(skipped.lines(), Strings{"Creating shortcuts skipped."});
}

struct ExecCase {
    std::string program;
    std::string exec;
};

TEST(DesktopEntryExec, QuotesAndEscapesByTheDesktopEntryRules)
{
    const std::vector<ExecCase> cases = {
        {"/home/p/.local/share/velmora/updater", R"("/home/p/.local/share/velmora/updater")"},
        {"/home/Домашняя папка/updater", R"("/home/Домашняя папка/updater")"},
        {R"(/h/"q"/u)", R"("/h/\\"q\\"/u")"},
        {R"(/h/a\b/u)", R"("/h/a\\\\b/u")"},
        {"/h/$HOME/u", R"("/h/\\$HOME/u")"},
        {"/h/`id`/u", R"("/h/\\`id\\`/u")"},
        {"/h/100%/u", R"("/h/100%%/u")"},
        {"/h/%f/u", R"("/h/%%f/u")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_exec_value(c.program), std::optional<std::string>(c.exec)) << c.program;
    EXPECT_EQ(desktop_exec_value("/h/line\nbreak/u"), std::nullopt);
    EXPECT_EQ(desktop_exec_value(""), std::nullopt);
}

TEST(DesktopFolders, FollowTheUsersOwnSettings)
{
    test::TempDir home;
    const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    DesktopFolders plain = desktop_folders(home.path(), none);
    EXPECT_EQ(plain.applications, home.path() / ".local" / "share" / "applications");
    EXPECT_EQ(plain.icons, home.path() / ".local" / "share" / "icons" / "hicolor");
    EXPECT_EQ(plain.desktop, home.path() / "Desktop");

    test::write_file(home / "config" / "user-dirs.dirs",
                     "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n"
                     "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    const auto set = [&](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "XDG_CONFIG_HOME")
            return (home / "config").string();
        if (std::string(name) == "XDG_DATA_HOME")
            return std::string("relative/is/ignored");
        return std::nullopt;
    };
    DesktopFolders configured = desktop_folders(home.path(), set);
    EXPECT_EQ(configured.desktop, home.path() / "Рабочий стол");
    EXPECT_EQ(configured.applications, home.path() / ".local" / "share" / "applications");
}

// Home folders with the characters that an Exec line must quote or escape. Each entry is
// checked by the desktop's own validator and started through a real desktop-entry launcher.
class DesktopEntries : public ::testing::TestWithParam<std::string> {};

// The updater writes its marker under another name and renames it, so that it appears whole.
bool wait_for_file(const std::filesystem::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_P(DesktopEntries, AreValidAndStartTheUpdaterInTheInstallFolder)
{
    test::TempDir root;
    const std::filesystem::path home = root.path() / std::filesystem::path(std::u8string(GetParam().begin(), GetParam().end()));
    const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    const DesktopFolders folders = desktop_folders(home, none);
    std::filesystem::create_directories(folders.desktop);
    State state;
    state.version = Profile{"posix"};
    state.download_path = home / ".local" / "share" / "velmora";
    state.updater = "updater";
    state.add_desktop = true;
    state.add_start_menu = true;
    const std::filesystem::path marker = root.path() / "started";
    test::write_file(state.download_path / "updater",
                     "#!/bin/sh\npwd > '" + marker.string() + ".tmp'\necho \"$0\" >> '" + marker.string()
                         + ".tmp'\nmv '" + marker.string() + ".tmp' '" + marker.string() + "'\n");
    std::filesystem::permissions(state.download_path / "updater", std::filesystem::perms::owner_all);

    test::LogCapture log;
    create_shortcuts(state, folders);
    EXPECT_EQ(log.lines(), Strings{"Creating shortcuts..."});
    const std::filesystem::path menu = folders.applications / "velmora-launcher.desktop";
    const std::filesystem::path desktop = folders.desktop / "velmora-launcher.desktop";
    ASSERT_TRUE(std::filesystem::exists(menu));
    ASSERT_TRUE(std::filesystem::exists(desktop));
    EXPECT_EQ(test::read_file(menu), test::read_file(desktop));
    EXPECT_NE(std::filesystem::status(desktop).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    EXPECT_TRUE(std::filesystem::exists(folders.icons / "64x64" / "apps" / "velmora-launcher.png"));
    const std::string text = test::read_file(menu);
    for (const std::string line : {"Type=Application\n", "Name=Velmora Launcher\n", "Icon=velmora-launcher\n",
                                   "Terminal=false\n", "Categories=Game;\n", "StartupNotify=true\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    for (const auto& file : {menu, desktop}) {
        const std::string validate = "desktop-file-validate '" + file.string() + "' 2>&1";
        EXPECT_EQ(std::system(validate.c_str()), 0) << text;
    }
    // GLib looks for the program before it undoes "%%", so it cannot start one whose path
    // holds a '%' (other desktops can); the entry itself is still right, as checked above.
    if (GetParam().find('%') != std::string::npos)
        return;
    const std::string launch = "env -u DISPLAY gio launch '" + menu.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(launch.c_str()), 0) << text;
    ASSERT_TRUE(wait_for_file(marker));
    const std::string started = test::read_file(marker);
    EXPECT_EQ(started, state.download_path.string() + "\n" + (state.download_path / "updater").string() + "\n");
}

INSTANTIATE_TEST_SUITE_P(Homes, DesktopEntries,
                         ::testing::Values("plain", "Домашняя папка", "with \"quotes\"", "back\\slash",
                                           "dollar $HOME", "back`tick`", "per%cent %f"),
                         [](const auto& info) { return "home_" + std::to_string(info.index); });

TEST(DesktopEntriesMissing, ADesktopFolderThatIsNotThereIsNotMade)
{
    test::TempDir home;
    const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    const DesktopFolders folders = desktop_folders(home.path(), none);
    State state;
    state.version = Profile{"posix"};
    state.download_path = home / "velmora";
    state.updater = "updater";
    state.add_desktop = true;
    state.add_start_menu = false;
    test::LogCapture log;
    create_shortcuts(state, folders);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1], "Failed to create shortcut: " + folders.desktop.string() + ": the desktop folder does not exist");
    EXPECT_FALSE(std::filesystem::exists(folders.desktop));

    state.add_desktop = false;
    test::LogCapture skipped;
    create_shortcuts(state, folders);
    EXPECT_EQ(skipped.lines(), Strings{"Creating shortcuts skipped."});
    EXPECT_FALSE(std::filesystem::exists(folders.applications / "velmora-launcher.desktop"));
}

// The updater a shortcut or menu entry starts is read by the path rules, like the one the
// completion page starts: a name that leads outside the install folder makes none.
TEST(ShortcutTargets, AnUpdaterNameThatLeadsOutsideMakesNoShortcut)
{
    for (const std::string& name : {std::string("../evil.exe"), std::string("C:\\Windows\\evil.exe")}) {
        State state = windows_state(true, true);
        state.updater = name;
        RecordingFacilities facilities;
        test::LogCapture log;
        create_shortcuts(state, facilities);
        EXPECT_EQ(log.lines(), (Strings{"Creating shortcuts...",
                                        "Failed to create shortcut: " + name + " does not stay inside the install folder"}));
        EXPECT_EQ(std::count_if(facilities.calls.begin(), facilities.calls.end(),
                                [](const std::string& call) { return call.starts_with("CreateShortCut"); }),
                  0);
    }
    test::TempDir root;
    const DesktopFolders folders = desktop_folders(root.path() / "home", [](const char*) -> std::optional<std::string> {
        return std::nullopt;
    });
    std::filesystem::create_directories(folders.desktop);
    State state;
    state.version = Profile{"posix"};
    state.download_path = root.path() / "velmora";
    state.updater = "../../bin/sh";
    state.add_desktop = true;
    state.add_start_menu = true;
    test::LogCapture log;
    create_shortcuts(state, folders);
    EXPECT_EQ(log.lines(), (Strings{"Creating shortcuts...",
                                    "Failed to create shortcut: ../../bin/sh does not stay inside the install folder"}));
    EXPECT_TRUE(std::filesystem::is_empty(folders.desktop));
    EXPECT_FALSE(std::filesystem::exists(folders.applications));
}

TEST(ShortcutsLinux, TheRealStepOnWindowsRulesHereSaysTheFacilitiesAreMissing)
{
    test::LogCapture log;
    create_shortcuts(windows_state(true, true));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].find("shortcuts cannot be created"), lines[1].size() - std::string("shortcuts cannot be created.").size());
}

}  // namespace
}  // namespace velmora
