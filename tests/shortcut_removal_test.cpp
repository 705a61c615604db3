#include "installer/engine/shortcut_removal.h"
#include "installer/engine/shortcuts.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class DesktopEntryRemoval : public ::testing::Test {
protected:
    DesktopEntryRemoval()
    {
        const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        folders = desktop_folders(root.path() / "home", none);
        std::filesystem::create_directories(folders.desktop);
    }

    // The entries and icon of an install into `folder`, as its run writes them.
    void install_entries(const std::filesystem::path& folder)
    {
        State state;
        state.version = Profile{"posix"};
        state.download_path = folder;
        state.updater = "updater";
        test::write_file(folder / "updater", "#!/bin/sh\n");
        std::filesystem::permissions(folder / "updater", std::filesystem::perms::owner_all);
        ASSERT_EQ(create_shortcuts(state, folders),
                  (std::set<OutsideEntry>{OutsideEntry::icon, OutsideEntry::menu_entry, OutsideEntry::desktop_launcher}));
    }

    std::filesystem::path menu() const { return folders.applications / desktop_entry_file_name; }
    std::filesystem::path launcher() const { return folders.desktop / desktop_entry_file_name; }

    test::TempDir root;
    DesktopFolders folders;
};

TEST_F(DesktopEntryRemoval, TheEntriesAndTheIconOfTheFolderGo)
{
    const std::filesystem::path install = root.path() / "home" / ".local" / "share" / "velmora";
    install_entries(install);
    test::write_file(folders.applications / "other-game.desktop", "[Desktop Entry]\n");
    ASSERT_TRUE(std::filesystem::exists(desktop_icon_path(folders)));
    test::LogCapture log;
    EXPECT_TRUE(remove_desktop_entries(install, folders).empty());
    EXPECT_FALSE(std::filesystem::exists(menu()));
    EXPECT_FALSE(std::filesystem::exists(launcher()));
    EXPECT_FALSE(std::filesystem::exists(desktop_icon_path(folders)));
    // Nothing else of the user's desktop is touched.
    EXPECT_TRUE(std::filesystem::exists(folders.applications / "other-game.desktop"));
    EXPECT_TRUE(test::contains(log.lines(), "Removed " + menu().string()));
}

TEST_F(DesktopEntryRemoval, AnotherFoldersEntriesStayWithTheIcon)
{
    const std::filesystem::path other = root.path() / "games" / "velmora";
    install_entries(other);
    EXPECT_TRUE(remove_desktop_entries(root.path() / "home" / ".local" / "share" / "velmora", folders).empty());
    EXPECT_TRUE(std::filesystem::exists(menu()));
    EXPECT_TRUE(std::filesystem::exists(launcher()));
    EXPECT_TRUE(std::filesystem::exists(desktop_icon_path(folders)));
}

TEST_F(DesktopEntryRemoval, ALinkInTheEntrysPlaceIsNotFollowed)
{
    const std::filesystem::path install = root.path() / "velmora";
    test::write_file(root.path() / "precious.desktop", "[Desktop Entry]\nPath=" + install.string() + "\n");
    std::filesystem::create_directories(folders.applications);
    std::filesystem::create_symlink(root.path() / "precious.desktop", menu());
    EXPECT_TRUE(remove_desktop_entries(install, folders).empty());
    EXPECT_TRUE(std::filesystem::is_symlink(menu()));
    EXPECT_TRUE(std::filesystem::exists(root.path() / "precious.desktop"));
}

TEST(ShellLinkRecognition, ALinkIntoTheFolderIsTheInstallersOwn)
{
    // Stand-in facilities whose desktop holds one link into the folder and the start menu one elsewhere.
    test::TempDir root;
    std::filesystem::create_directories(root / "Desktop");
    std::filesystem::create_directories(root / "Start");
    const auto utf16 = [](const std::string& text) {
        std::string bytes;
        for (const char c : text) {
            bytes.push_back(c);
            bytes.push_back('\0');
        }
        return bytes;
    };
    test::write_file(root / "Desktop" / shell_link_name, "L\0\0\0" + utf16("/games/velmora/updater.exe"));
    test::write_file(root / "Start" / shell_link_name, "L\0\0\0" + utf16("/games/velmora2/updater.exe"));
    struct Facilities : ShellFacilities {
        std::filesystem::path base;
        std::optional<Failure> load() override { return std::nullopt; }
        Result<std::filesystem::path> desktop_folder() override { return base / "Desktop"; }
        Result<std::filesystem::path> start_menu_folder() override { return base / "Start"; }
        Result<std::unique_ptr<ShellAutomation>> create_automation() override { return Failure{"not used"}; }
    } facilities;
    facilities.base = root.path();
    EXPECT_TRUE(remove_shell_links("/games/velmora", facilities).empty());
    EXPECT_FALSE(std::filesystem::exists(root / "Desktop" / shell_link_name));
    EXPECT_TRUE(std::filesystem::exists(root / "Start" / shell_link_name));
}

}  // namespace
}  // namespace velmora
