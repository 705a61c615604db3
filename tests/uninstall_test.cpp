#include "installer/engine/install_record.h"
#include "installer/engine/install_run.h"
#include "installer/engine/uninstall.h"
#include "installer/platform/file_system_root.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/mounted_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

using test::contains;

/// Every file, link and folder below `root`, relative, never following a link.
std::set<std::string> tree_of(const std::filesystem::path& root)
{
    std::set<std::string> names;
    if (!std::filesystem::exists(root))
        return names;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it)
        names.insert(std::filesystem::relative(it->path(), root).generic_string());
    return names;
}

class Uninstall : public test::InstallTest {
protected:
    void install_release()
    {
        publish_whole_release();
        FinishingSteps finishing{
            [](const State& s, const std::vector<std::string>& files, const Cancellation*) {
                return unpack_downloads(s, files);
            },
            [](const State&) { return std::set<OutsideEntry>{OutsideEntry::menu_entry, OutsideEntry::icon}; }};
        velmora::install(state(), {}, finishing, {});
        ASSERT_TRUE(std::filesystem::exists(install / "launcher.jar"));
        ASSERT_TRUE(std::filesystem::exists(install / "jdk-21.0.8-full" / "bin" / "java"));
    }

    RemovalReport remove(bool player_files = false)
    {
        RemovalRequest request{install, Profile{"posix"}, player_files, {}, {}, protected_folders};
        request.outside = [this](const std::set<OutsideEntry>& recorded, bool have_record) {
            outside_called = true;
            outside_recorded = recorded;
            outside_had_record = have_record;
            return std::vector<std::string>{};
        };
        if (hold_open)
            request.remove_file = [this](const InstallFolder& folder, const FolderPath& path) -> std::optional<Failure> {
                if (path == *hold_open)
                    return Failure{"the file is open in another program"};
                return folder.remove_file(path);
            };
        if (stop_after_first_file) {
            request.cancellation = stop_after_first_file;
            request.remove_file = [this](const InstallFolder& folder, const FolderPath& path) {
                stop_after_first_file->request();
                return folder.remove_file(path);
            };
        }
        test::LogCapture capture;
        RemovalReport report = remove_installation(request);
        log = capture.lines();
        return report;
    }

    std::optional<FolderPath> hold_open;
    /// Set once the removal has removed its first file.
    Cancellation* stop_after_first_file = nullptr;
    std::vector<std::filesystem::path> protected_folders;
    bool outside_called = false;
    std::set<OutsideEntry> outside_recorded;
    std::optional<bool> outside_had_record;
};

TEST_F(Uninstall, AWholeInstallGoesWithItsFolder)
{
    install_release();
    const RemovalReport report = remove();
    EXPECT_TRUE(report.not_removed.empty()) << ::testing::PrintToString(report.not_removed);
    EXPECT_TRUE(report.folder_removed);
    EXPECT_FALSE(std::filesystem::exists(install)) << ::testing::PrintToString(tree_of(install));
    EXPECT_EQ(outside_recorded, (std::set<OutsideEntry>{OutsideEntry::menu_entry, OutsideEntry::icon}));
    EXPECT_EQ(outside_had_record, true);
    EXPECT_TRUE(contains(log, "Removed the folder " + install.string() + "."));
    EXPECT_EQ(log.back().rfind("Uninstall complete: ", 0), 0u) << log.back();
}

// A stop is taken between files: what is left stays the installer's, with its record, the
// shortcuts and entries, and the same removal started again finishes the work.
TEST_F(Uninstall, AStopLeavesTheRestForTheNextRemoval)
{
    install_release();
    Cancellation stop;
    stop_after_first_file = &stop;
    const RemovalReport stopped = remove();
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(outside_called);
    EXPECT_TRUE(std::filesystem::exists(install / ".velmora-installer" / "installed"));
    EXPECT_TRUE(contains(log, "The removal was stopped: what is left stays recorded, to be removed by the next one."));

    stop_after_first_file = nullptr;
    const RemovalReport finished = remove();
    EXPECT_FALSE(finished.stopped);
    EXPECT_TRUE(finished.not_removed.empty()) << ::testing::PrintToString(finished.not_removed);
    EXPECT_FALSE(std::filesystem::exists(install)) << ::testing::PrintToString(tree_of(install));
    EXPECT_EQ(outside_recorded, (std::set<OutsideEntry>{OutsideEntry::menu_entry, OutsideEntry::icon}));
}

TEST_F(Uninstall, ThePlayersFilesStayUnlessAskedFor)
{
    install_release();
    test::write_file(install / "options.txt", "fov=90");
    test::write_file(install / "saves" / "world" / "level.dat", "level");
    test::write_file(install / "launcher.jar", "patched by the player");
    const RemovalReport report = remove();
    EXPECT_TRUE(report.not_removed.empty());
    EXPECT_FALSE(report.folder_removed);
    EXPECT_EQ(report.kept, 1u);
    EXPECT_EQ(tree_of(install),
              (std::set<std::string>{"options.txt", "saves", "saves/world", "saves/world/level.dat", "launcher.jar"}));
}

TEST_F(Uninstall, AskedForThePlayersFilesEverythingGoes)
{
    install_release();
    test::write_file(install / "options.txt", "fov=90");
    test::write_file(install / "saves" / "world" / "level.dat", "level");
    std::filesystem::create_directory(install_root / "elsewhere");
    test::write_file(install_root / "elsewhere" / "keep.txt", "not in the folder");
    std::filesystem::create_directory_symlink(install_root / "elsewhere", install / "moved-saves");
    const RemovalReport report = remove(true);
    EXPECT_TRUE(report.not_removed.empty()) << ::testing::PrintToString(report.not_removed);
    EXPECT_FALSE(std::filesystem::exists(install));
    // The player's link went as a link: what it led to stays.
    EXPECT_EQ(test::read_file(install_root / "elsewhere" / "keep.txt"), "not in the folder");
}

TEST_F(Uninstall, AFileHeldOpenIsReportedAndTheRestRemoved)
{
    install_release();
    hold_open = FolderPath{"launcher.jar"};
    const RemovalReport report = remove();
    ASSERT_EQ(report.not_removed.size(), 1u);
    EXPECT_EQ(report.not_removed.front(),
              "Cannot remove " + (install / "launcher.jar").string() + ": the file is open in another program");
    EXPECT_TRUE(contains(log, "Uninstall finished, but 1 items could not be removed; close the programs that use them "
                              "and try again."));
    // What is left stays recorded, and the entries that start the removal stay, so that the
    // same removal can be started again.
    EXPECT_FALSE(outside_called);
    const RecordRead left = read_install_record(InstallFolder(install), Profile{"posix"});
    ASSERT_EQ(left.found, RecordRead::Found::record);
    EXPECT_EQ(left.record.files.size(), 1u);
    EXPECT_TRUE(left.record.files.contains(FolderPath{"launcher.jar"}));
    EXPECT_EQ(left.record.outside, (std::set<OutsideEntry>{OutsideEntry::menu_entry, OutsideEntry::icon}));
    std::set<std::string> files;
    for (const std::string& name : tree_of(install)) {
        if (name.rfind(".velmora-installer", 0) != 0)
            files.insert(name);
    }
    EXPECT_EQ(files, std::set<std::string>{"launcher.jar"});

    // Once the program that held it is closed, the removal started again finishes.
    hold_open.reset();
    const RemovalReport again = remove();
    EXPECT_TRUE(again.not_removed.empty()) << ::testing::PrintToString(again.not_removed);
    EXPECT_FALSE(std::filesystem::exists(install)) << ::testing::PrintToString(tree_of(install));
    EXPECT_EQ(outside_recorded, (std::set<OutsideEntry>{OutsideEntry::menu_entry, OutsideEntry::icon}));
}

TEST_F(Uninstall, WithTheBoxTickedAFileHeldOpenStaysRecorded)
{
    install_release();
    test::write_file(install / "options.txt", "fov=90");
    hold_open = FolderPath{"launcher.jar"};
    const RemovalReport report = remove(true);
    ASSERT_EQ(report.not_removed.size(), 1u) << ::testing::PrintToString(report.not_removed);
    EXPECT_FALSE(std::filesystem::exists(install / "options.txt"));
    EXPECT_FALSE(outside_called);
    // The removal started again (as the entries start it, without the box) still knows it.
    const RecordRead left = read_install_record(InstallFolder(install), Profile{"posix"});
    EXPECT_EQ(left.record.files.size(), 1u);
    EXPECT_TRUE(left.record.files.contains(FolderPath{"launcher.jar"}));
    hold_open.reset();
    remove();
    EXPECT_FALSE(std::filesystem::exists(install)) << ::testing::PrintToString(tree_of(install));
}

TEST_F(Uninstall, AFolderNamedThroughALinkStaysAsALink)
{
    install_release();
    const std::filesystem::path real = install_root / "real-folder";
    std::filesystem::rename(install, real);
    std::filesystem::create_directory_symlink(real, install);
    const RemovalReport report = remove();
    EXPECT_TRUE(report.not_removed.empty()) << ::testing::PrintToString(report.not_removed);
    EXPECT_TRUE(std::filesystem::is_symlink(install));
    EXPECT_FALSE(report.folder_removed);
    EXPECT_TRUE(std::filesystem::is_empty(real)) << ::testing::PrintToString(tree_of(real));
}

TEST_F(Uninstall, WithoutARecordTheBoxRemovesNothingEither)
{
    test::write_file(install / "launcher.jar", "jar bytes");
    test::write_file(install / "saves" / "level.dat", "level");
    const RemovalReport report = remove(true);
    EXPECT_EQ(tree_of(install), (std::set<std::string>{"launcher.jar", "saves", "saves/level.dat"}));
    EXPECT_FALSE(report.folder_removed);
    EXPECT_EQ(outside_had_record, false);
}

// A folder that is, or holds, one of the player's own (home, documents): a ticked box takes
// the installer's files from it and leaves everything else.
class ProtectedFolders : public Uninstall, public ::testing::WithParamInterface<std::string> {};

TEST_P(ProtectedFolders, KeepThePlayersFilesWhenTheBoxIsTicked)
{
    install_release();
    test::write_file(install / "options.txt", "fov=90");
    std::filesystem::create_directories(install / "Documents");
    protected_folders = {GetParam().empty() ? install : install / GetParam()};
    const RemovalReport report = remove(true);
    EXPECT_TRUE(report.not_removed.empty()) << ::testing::PrintToString(report.not_removed);
    EXPECT_FALSE(std::filesystem::exists(install / "launcher.jar"));
    EXPECT_EQ(test::read_file(install / "options.txt"), "fov=90");
    EXPECT_TRUE(std::filesystem::is_directory(install / "Documents"));
    EXPECT_TRUE(contains(log, "The player's files in " + install.string()
                                  + " stay: a removal never empties a root, the home folder or a folder that holds it."));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProtectedFolders, ::testing::Values("", "Documents"),
                         [](const auto& info) { return info.param.empty() ? std::string("the_folder_itself") : std::string("one_inside"); });

// The folder is the root of a file system of its own (a second disk, a USB stick, a game
// partition): it holds whatever that file system holds, so a ticked box takes only the
// installer's files from it, as from a drive's root.
class UninstallOnAMountedFileSystem : public Uninstall {
protected:
    void SetUp() override
    {
        if (!mounted_.skip_reason().empty())
            GTEST_SKIP() << mounted_.skip_reason();
    }

private:
    test::MountedFolder mounted_{install, "512m"};
};

TEST_F(UninstallOnAMountedFileSystem, KeepsThePlayersFilesWhenTheBoxIsTicked)
{
    install_release();
    test::write_file(install / "Photos" / "holiday.jpg", "the player's photo");
    test::write_file(install / "options.txt", "fov=90");
    const RemovalReport report = remove(true);
    EXPECT_TRUE(report.not_removed.empty()) << ::testing::PrintToString(report.not_removed);
    EXPECT_FALSE(std::filesystem::exists(install / "launcher.jar"));
    EXPECT_EQ(test::read_file(install / "Photos" / "holiday.jpg"), "the player's photo");
    EXPECT_EQ(test::read_file(install / "options.txt"), "fov=90");
    EXPECT_TRUE(contains(log, "The player's files in " + install.string()
                                  + " stay: a removal never empties a root, the home folder or a folder that holds it."))
        << ::testing::PrintToString(log);
}

TEST(FileSystemRoot, IsAPathWithoutParentOrAFolderOnAnotherFileSystem)
{
    test::TempDir temp;
    std::filesystem::create_directories(temp.path() / "plain");
    EXPECT_TRUE(is_file_system_root("/"));
    EXPECT_TRUE(is_file_system_root("/.."));
    EXPECT_FALSE(is_file_system_root(temp.path() / "plain"));
    EXPECT_FALSE(is_file_system_root(temp.path() / "plain" / ".." / "plain"));
    EXPECT_TRUE(is_file_system_root(temp.path() / "missing")) << "what cannot be looked at is taken as a root";
    // /proc is a file system of its own wherever Linux runs; a link's parent is where the link
    // leads, whatever the path's text says before the "..".
    if (std::filesystem::is_directory("/proc/sys")) {
        EXPECT_TRUE(is_file_system_root("/proc"));
        std::filesystem::create_directory_symlink("/proc/sys", temp.path() / "plain" / "link");
        EXPECT_TRUE(is_file_system_root(temp.path() / "plain" / "link" / ".."));
    }
}

TEST_F(Uninstall, APrivateFolderThatIsALinkRemovesNothing)
{
    install_release();
    // A link planted in the private folder's place, to a folder of the player's that holds a
    // record naming the player's files.
    test::write_file(install / "saves" / "level.dat", "level");
    InstallRecord planted;
    planted.files[{"saves", "level.dat"}] = RecordedFile{test::sha256_of("level"), {}};
    test::write_file(install / "saves" / "installed", install_record_text(planted));
    std::filesystem::remove_all(install / ".velmora-installer");
    std::filesystem::create_directory_symlink("saves", install / ".velmora-installer");
    for (const bool player_files : {false, true}) {
        remove(player_files);
        EXPECT_EQ(test::read_file(install / "saves" / "level.dat"), "level");
        EXPECT_TRUE(std::filesystem::exists(install / "launcher.jar"));
        EXPECT_TRUE(contains(log, "The installer's own folder in " + install.string()
                                      + " is not a folder: no file of the folder is removed."));
        EXPECT_EQ(outside_had_record, false);
    }
    EXPECT_EQ(preview_removal(install, Profile{"posix"}).record, RecordRead::Found::damaged);
}

TEST_F(Uninstall, ARecordNamingAPathOutsideTheFolderIsRefused)
{
    install_release();
    test::write_file(install_root / "outside.txt", "the player's");
    test::write_file(install / ".velmora-installer" / "installed",
                     R"({"format": 1, "files": [{"path": "../outside.txt", "sha256": ")"
                         + test::sha256_of("the player's") + R"("}, {"path": "launcher.jar", "sha256": ")"
                         + test::sha256_of("jar bytes") + "\"}]}");
    const RemovalReport report = remove();
    EXPECT_EQ(test::read_file(install_root / "outside.txt"), "the player's");
    // Nothing at all is removed on the word of such a record.
    EXPECT_TRUE(std::filesystem::exists(install / "launcher.jar"));
    EXPECT_EQ(outside_had_record, false);
    EXPECT_TRUE(contains(log, "The install record cannot be read: no file of the folder is removed on its word."));
}

TEST_F(Uninstall, ARecordedPathThroughALinkIsRefused)
{
    install_release();
    std::filesystem::create_directory(install_root / "elsewhere");
    test::write_file(install_root / "elsewhere" / "x.jar", "x");
    std::filesystem::create_directory_symlink(install_root / "elsewhere", install / "linked");
    InstallRecord record = read_install_record(InstallFolder(install), Profile{"posix"}).record;
    record.files[{"linked", "x.jar"}] = RecordedFile{test::sha256_of("x"), {}};
    ASSERT_EQ(write_install_record(InstallFolder(install), record), std::nullopt);
    const RemovalReport report = remove();
    EXPECT_EQ(test::read_file(install_root / "elsewhere" / "x.jar"), "x");
    ASSERT_EQ(report.not_removed.size(), 1u);
    EXPECT_EQ(report.not_removed.front(),
              "Cannot remove " + (install / "linked" / "x.jar").string() + ": a link stands on its way (linked)");
    EXPECT_FALSE(std::filesystem::exists(install / "launcher.jar"));
}

TEST_F(Uninstall, WithoutARecordNoFileIsRemoved)
{
    test::write_file(install / "launcher.jar", "jar bytes");
    const RemovalReport report = remove();
    EXPECT_EQ(test::read_file(install / "launcher.jar"), "jar bytes");
    EXPECT_EQ(outside_had_record, false);
    EXPECT_TRUE(contains(log, "No install record in " + install.string() + "."));
    EXPECT_TRUE(contains(log, "Without an install record only the shortcuts and entries the installer can tell as its "
                              "own are removed."));
    EXPECT_TRUE(report.not_removed.empty());
}

TEST_F(Uninstall, TheFolderMayAlreadyBeGone)
{
    const RemovalReport report = remove();
    EXPECT_TRUE(report.not_removed.empty());
    EXPECT_TRUE(contains(log, "The folder " + install.string() + " does not exist."));
    EXPECT_EQ(outside_had_record, false);
}

TEST_F(Uninstall, ARunKeepsACopyOfTheInstallerThatGoesWithTheRest)
{
    publish_whole_release();
    test::write_file(install_root / "velmora-installer-0.1.0-linux-x86_64.run", "#!/bin/sh\necho bundle\n");
    State s = state();
    s.installer_program = install_root / "velmora-installer-0.1.0-linux-x86_64.run";
    FinishingSteps finishing{[](const State&, const std::vector<std::string>&, const Cancellation*) { return std::vector<UnpackedArchive>{}; },
                             [](const State&) { return std::set<OutsideEntry>{}; }};
    velmora::install(s, {}, finishing, {});
    const std::filesystem::path copy = install / ".velmora-installer" / "velmora-installer";
    EXPECT_EQ(test::read_file(copy), "#!/bin/sh\necho bundle\n");
    EXPECT_NE(std::filesystem::status(copy).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    remove();
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(Uninstall, ThePreviewCountsTheRecordedFiles)
{
    install_release();
    const RemovalPreview preview = preview_removal(install, Profile{"posix"});
    EXPECT_TRUE(preview.folder_exists);
    EXPECT_EQ(preview.record, RecordRead::Found::record);
    EXPECT_EQ(preview.files, read_install_record(InstallFolder(install), Profile{"posix"}).record.files.size());
    EXPECT_GT(preview.files, 3u);
}

}  // namespace
}  // namespace velmora
