#include "installer/engine/desktop_entry.h"
#include "installer/engine/shortcuts.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(DesktopAction, TheEntryOffersTheRemovalThroughTheCopy)
{
    const auto text = desktop_entry_text("/games/my velmora/updater", "/games/my velmora",
                                         std::filesystem::path("/games/my velmora/.velmora-installer/velmora-installer"));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nActions=Uninstall;\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\n\n[Desktop Action Uninstall]\nName=Uninstall\nName[ru]=Удалить\n"
                         "Exec=\"/games/my velmora/.velmora-installer/velmora-installer\" --uninstall "
                         "\"/games/my velmora\"\n"),
              std::string::npos)
        << *text;
    // The main group stays first and whole: the action's group follows it.
    EXPECT_LT(text->find("Actions=Uninstall;"), text->find("[Desktop Action Uninstall]"));
    EXPECT_TRUE(desktop_entry_is_for(*text, "/games/my velmora"));
}

TEST(DesktopAction, WithoutTheCopyTheEntryIsAsBefore)
{
    const auto text = desktop_entry_text("/games/velmora/updater", "/games/velmora");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("Action"), std::string::npos);
}

TEST(DesktopAction, ARunsEntriesOfferItWhereTheFolderKeepsTheCopy)
{
    test::TempDir root;
    const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    const DesktopFolders folders = desktop_folders(root.path() / "home", none);
    State state;
    state.version = Profile{"posix"};
    state.download_path = root.path() / "velmora";
    state.updater = "updater";
    state.add_desktop = false;
    test::write_file(state.download_path / "updater", "#!/bin/sh\n");
    std::filesystem::permissions(state.download_path / "updater", std::filesystem::perms::owner_all);
    test::write_file(state.download_path / ".velmora-installer" / "velmora-installer", "#!/bin/sh\n");
    create_shortcuts(state, folders);
    const std::string entry = test::read_file(folders.applications / desktop_entry_file_name);
    EXPECT_NE(entry.find("Exec=\"" + (state.download_path / ".velmora-installer" / "velmora-installer").string()
                         + "\" --uninstall \"" + state.download_path.string() + "\"\n"),
              std::string::npos)
        << entry;
}

}  // namespace
}  // namespace velmora
