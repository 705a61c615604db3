#include "installer/engine/install_record.h"
#include "installer/engine/stale_files.h"
#include "installer/files/install_folder.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::contains;

class StaleFiles : public test::InstallTest {
protected:
    StaleFiles()
    {
        publish_runtime("runtime");
        install_matching_runtime();
    }

    // The first release: the launcher and an old library, both installed.
    void install_first_release()
    {
        publish_manifest({{"launcher.jar", entry("launcher.jar", "launcher 1")}, {"old.jar", entry("old.jar", "old")}});
        run(state());
        ASSERT_EQ(test::read_file(install / "old.jar"), "old");
    }

    // The next release drops the old library.
    void publish_second_release(bool failing_file = false)
    {
        std::vector<std::pair<std::string, Json>> entries{{"launcher.jar", entry("launcher.jar", "launcher 2")}};
        if (failing_file) {
            Json broken = entry("broken.jar", "broken bytes");
            broken["sha256"] = test::sha256_of("what the publisher meant");
            entries.emplace_back("broken.jar", broken);
        }
        publish_manifest(entries);
    }

    std::string removed_line(const std::filesystem::path& file) const
    {
        return "Removed " + file.string() + ", no longer part of the release.";
    }

    InstallRecord record() const { return read_install_record(InstallFolder(install), Profile{"posix"}).record; }
};

TEST_F(StaleFiles, AFileTheReleaseDroppedIsRemovedWithALine)
{
    install_first_release();
    publish_second_release();
    run(state());
    EXPECT_FALSE(std::filesystem::exists(install / "old.jar"));
    EXPECT_EQ(test::read_file(install / "launcher.jar"), "launcher 2");
    EXPECT_TRUE(contains(log, removed_line(install / "old.jar"))) << ::testing::PrintToString(log);
    EXPECT_FALSE(record().files.contains({"old.jar"}));
}

TEST_F(StaleFiles, AnUpToDateRunRemovesThemToo)
{
    install_first_release();
    publish_manifest({{"launcher.jar", entry("launcher.jar", "launcher 1")}});
    run(state());
    EXPECT_EQ(events.back(), "complete All files up to date");
    EXPECT_FALSE(std::filesystem::exists(install / "old.jar"));
    EXPECT_TRUE(contains(log, removed_line(install / "old.jar")));
}

TEST_F(StaleFiles, AFileThePlayerChangedStays)
{
    install_first_release();
    test::write_file(install / "old.jar", "patched by the player");
    publish_second_release();
    run(state());
    EXPECT_EQ(test::read_file(install / "old.jar"), "patched by the player");
    EXPECT_FALSE(contains(log, removed_line(install / "old.jar")));
    // The player's now: a later release cannot take it either.
    EXPECT_FALSE(record().files.contains({"old.jar"}));
}

TEST_F(StaleFiles, FilesThePlayerOrTheLauncherMadeStay)
{
    install_first_release();
    test::write_file(install / "options.txt", "fov=90");
    test::write_file(install / "saves" / "world" / "level.dat", "level");
    publish_second_release();
    run(state());
    EXPECT_EQ(test::read_file(install / "options.txt"), "fov=90");
    EXPECT_EQ(test::read_file(install / "saves" / "world" / "level.dat"), "level");
}

TEST_F(StaleFiles, ARunWithAFailedFileRemovesNothing)
{
    install_first_release();
    publish_second_release(true);
    run(state());
    EXPECT_EQ(test::read_file(install / "old.jar"), "old");
    EXPECT_FALSE(contains(log, removed_line(install / "old.jar")));
    // The next run that goes through still knows the file as the installer's.
    EXPECT_TRUE(record().files.contains({"old.jar"}));
    publish_second_release();
    log.clear();
    run(state());
    EXPECT_FALSE(std::filesystem::exists(install / "old.jar"));
    EXPECT_TRUE(contains(log, removed_line(install / "old.jar")));
}

TEST_F(StaleFiles, ACancelledRunRemovesNothing)
{
    install_first_release();
    publish_second_release();
    Cancellation stopped;
    stopped.request();
    RunOptions options;
    options.cancellation = &stopped;
    run(state(), true, options);
    EXPECT_EQ(test::read_file(install / "old.jar"), "old");
}

TEST_F(StaleFiles, NothingIsRemovedOnTheWordOfADamagedRecord)
{
    install_first_release();
    test::write_file(install / ".velmora-installer" / "installed", "{\"format\": 1, \"files\": [");
    publish_second_release();
    run(state());
    EXPECT_EQ(test::read_file(install / "old.jar"), "old");
}

TEST_F(StaleFiles, AFileAnArchiveOfTheReleaseStillWritesStays)
{
    // The release moves "old.jar" from the manifest into an archive: it is still the release's.
    install_first_release();
    RunFacts facts;
    facts.listed = {{"launcher.jar"}};
    facts.unpacked.push_back(UnpackedArchive{"libs.zip", {{"old.jar"}}, false});
    InstallRecord previous;
    previous.files[{"old.jar"}] = RecordedFile{test::sha256_of("old"), {}};
    previous.files[{"gone.jar"}] = RecordedFile{test::sha256_of("gone"), {}};
    EXPECT_EQ(dropped_files(previous, facts), std::vector<FolderPath>{{"gone.jar"}});
}

TEST_F(StaleFiles, AFileReachedThroughALinkStays)
{
    install_first_release();
    // The record names libs/old.jar; a link now stands at libs, leading to a folder of the
    // player's that holds a file with the very same bytes.
    InstallRecord recorded = record();
    recorded.files[{"libs", "old.jar"}] = RecordedFile{test::sha256_of("old"), {}};
    ASSERT_EQ(write_install_record(InstallFolder(install), recorded), std::nullopt);
    test::write_file(install / "mods" / "old.jar", "old");
    std::filesystem::create_directory_symlink("mods", install / "libs");
    publish_second_release();
    run(state());
    EXPECT_EQ(test::read_file(install / "mods" / "old.jar"), "old");
    EXPECT_FALSE(contains(log, removed_line(install / "libs" / "old.jar")));
    EXPECT_FALSE(std::filesystem::exists(install / "old.jar"));
}

// A release that changes only a name's case ("Old.jar" to "old.jar"): on a folder that ignores
// case (Windows, exFAT, vfat, casefolded ext4) both names lead to one file, found up to date
// under the new name; the old name must not take it away. Here the two names are made one file
// by a hard link, as such a folder makes them; the Windows run shows the same on NTFS.
TEST_F(StaleFiles, AnotherNameOfAListedFileStays)
{
    publish_manifest({{"launcher.jar", entry("launcher.jar", "launcher 1")}, {"Old.jar", entry("Old.jar", "old")}});
    run(state());
    ASSERT_EQ(test::read_file(install / "Old.jar"), "old");
    std::filesystem::create_hard_link(install / "Old.jar", install / "old.jar");
    publish_manifest({{"launcher.jar", entry("launcher.jar", "launcher 1")}, {"old.jar", entry("old.jar", "old")}});
    log.clear();
    run(state());
    EXPECT_EQ(events.back(), "complete All files up to date");
    EXPECT_EQ(test::read_file(install / "Old.jar"), "old");
    EXPECT_EQ(test::read_file(install / "old.jar"), "old");
    EXPECT_FALSE(contains(log, removed_line(install / "Old.jar"))) << ::testing::PrintToString(log);
    // The old name left the record; the file stands in it under the name the release lists.
    EXPECT_FALSE(record().files.contains({"Old.jar"}));
    EXPECT_TRUE(record().files.contains({"old.jar"}));
}

}  // namespace
}  // namespace velmora
