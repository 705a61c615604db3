#include "installer/engine/install_record.h"
#include "installer/engine/uninstall_registration.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(UninstallRegistration, EachFolderHasOneStableKey)
{
    const std::string key = uninstall_entry_key("/games/velmora");
    EXPECT_EQ(key.rfind("VelmoraLauncher-", 0), 0u);
    EXPECT_EQ(key.size(), std::string("VelmoraLauncher-").size() + 16);
    EXPECT_EQ(uninstall_entry_key("/games/velmora"), key);
    EXPECT_EQ(uninstall_entry_key("/games/velmora/"), key);
    // Windows compares names without case.
    EXPECT_EQ(uninstall_entry_key("/Games/Velmora"), key);
    EXPECT_NE(uninstall_entry_key("/games/velmora2"), key);
}

TEST(UninstallRegistration, TheRemovalCommandQuotesProgramAndFolder)
{
    EXPECT_EQ(removal_command("/games/my velmora/.velmora-installer/velmora-installer", "/games/my velmora/"),
              "\"/games/my velmora/.velmora-installer/velmora-installer\" --uninstall \"/games/my velmora\"");
    EXPECT_EQ(removal_command("/v/i", "/v", "--quiet"), "\"/v/i\" --uninstall \"/v\" --quiet");
    // A drive's root ends in a backslash, which would escape the closing quote if it stood alone.
    EXPECT_EQ(removal_command("C:\\.velmora-installer\\velmora-installer.exe", "C:\\"),
              "\"C:\\.velmora-installer\\velmora-installer.exe\" --uninstall \"C:\\\\\"");
}

TEST(UninstallRegistration, TheEntryNamesTheCopyAndTheRecordsSize)
{
    test::TempDir dir;
    test::write_file(dir / "launcher.jar", std::string(4096, 'j'));
    test::write_file(dir / "updater.exe", std::string(1000, 'u'));
    State state;
    state.version = Profile{"nt"};
    state.download_path = dir.path();
    state.updater = "updater.exe";
    InstallRecord record;
    record.files[{"launcher.jar"}] = RecordedFile{std::string(64, 'a'), {}};
    record.files[{"updater.exe"}] = RecordedFile{std::string(64, 'b'), {}};
    const UninstallEntryValues values = uninstall_entry_values(state, InstallFolder(dir.path()), record);
    EXPECT_EQ(values.display_name, "Velmora Launcher");
    EXPECT_EQ(values.install_location, dir.path().string());
    EXPECT_EQ(values.uninstall_string, "\"" + (dir / ".velmora-installer" / "velmora-installer.exe").string()
                                           + "\" --uninstall \"" + dir.path().string() + "\"");
    EXPECT_EQ(values.quiet_uninstall_string, values.uninstall_string + " --quiet");
    EXPECT_EQ(values.estimated_size_kib, 5u);
    EXPECT_FALSE(values.publisher.empty());
    EXPECT_FALSE(values.display_version.empty());
}

TEST(UninstallRegistration, OnlyWindowsListsInstalledPrograms)
{
    EXPECT_FALSE(write_uninstall_entry("VelmoraLauncher-test", UninstallEntryValues{}) == std::nullopt);
    EXPECT_EQ(read_uninstall_entry("VelmoraLauncher-test"), std::nullopt);
}

}  // namespace
}  // namespace velmora
