#include "installer/engine/shortcuts.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Strings = std::vector<std::string>;

// Records every call to the Windows facilities and fails the one it is told to.
class RecordingFacilities : public ShellFacilities {
public:
    Strings calls;
    std::string fail_at;  // a call text to fail, e.g. "desktop_folder" or "save C:/Desktop/Velmora Launcher.lnk"
    bool loadable = true;

    bool failing(const std::string& call, ShellFailure& failure)
    {
        calls.push_back(call);
        if (call != fail_at)
            return false;
        failure.description = "refused: " + call;
        return true;
    }

    class Shortcut : public ShellShortcut {
    public:
        Shortcut(RecordingFacilities& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
        std::optional<ShellFailure> set_property(const std::string& name, const std::wstring& value) override
        {
            ShellFailure failure;
            if (owner_.failing(name + " " + std::string(value.begin(), value.end()), failure))
                return failure;
            return std::nullopt;
        }
        std::optional<ShellFailure> save() override
        {
            ShellFailure failure;
            if (owner_.failing("save " + path_, failure))
                return failure;
            return std::nullopt;
        }

    private:
        RecordingFacilities& owner_;
        std::string path_;
    };

    class Shell : public ShellAutomation {
    public:
        explicit Shell(RecordingFacilities& owner) : owner_(owner) {}
        std::unique_ptr<ShellShortcut> create_shortcut(const std::filesystem::path& path, ShellFailure& failure) override
        {
            if (owner_.failing("CreateShortCut " + path.string(), failure))
                return nullptr;
            return std::make_unique<Shortcut>(owner_, path.string());
        }

    private:
        RecordingFacilities& owner_;
    };

    bool load(std::string& reason) override
    {
        calls.push_back("load");
        reason = "no shell32";
        return loadable;
    }
    std::optional<std::filesystem::path> desktop_folder(ShellFailure& failure) override
    {
        if (failing("desktop_folder", failure))
            return std::nullopt;
        return std::filesystem::path("C:/Users/u/Desktop");
    }
    std::optional<std::filesystem::path> start_menu_folder(ShellFailure& failure) override
    {
        if (failing("start_menu_folder", failure))
            return std::nullopt;
        return std::filesystem::path("C:/Users/u/Start Menu");
    }
    std::unique_ptr<ShellAutomation> create_automation(ShellFailure& failure) override
    {
        if (failing("WScript.Shell", failure))
            return nullptr;
        return std::make_unique<Shell>(*this);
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

TEST(ShortcutsLinux, OnlyLogThatTheyAreNotMade)
{
    State state = windows_state(true, false);
    state.version = Profile{"posix"};
    RecordingFacilities facilities;
    test::LogCapture log;
    create_shortcuts(state, facilities);
    EXPECT_EQ(log.lines(), (Strings{"Creating shortcuts...", "Shortcut creation for Linux is not implemented yet."}));
    EXPECT_TRUE(facilities.calls.empty());

    state.add_desktop = false;
    test::LogCapture skipped;
    create_shortcuts(state);
    EXPECT_EQ(skipped.lines(), Strings{"Creating shortcuts skipped."});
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
