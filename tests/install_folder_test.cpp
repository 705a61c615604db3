// Every path that the server names stays inside the install folder, for every operation:
// verification reads, downloads (temporary file, rename, removal), unpacking and clean-up.
#include "installer/archive/archive_extract.h"
#include "installer/files/atomic_file.h"
#include "installer/files/confined_tree.h"
#include "installer/files/install_folder.h"
#include "installer/files/link_sweep.h"
#include "installer/files/private_folder.h"
#include "installer/engine/unpack.h"
#include "installer/engine/verification.h"
#include "tests/support/archives.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>

namespace velmora {
namespace {

using test::contains;
using test::Member;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// What a folder holds, byte for byte: files' contents, links' targets, folders.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    // The map is keyed by relative path, so two snapshots compare equal whatever order the
    // directories were read in. The iterator is left at its defaults, which list a link to a
    // folder but do not descend into it; a link such as "s" -> "." therefore adds one entry and
    // cannot send the walk round in circles.
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = fs::relative(it->path(), root).string();
        // This test has to come first: is_directory() follows links, so a link to a folder would
        // be recorded as "folder" and a change of its target would go unnoticed.
        if (it->is_symlink())
            seen[relative] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            seen[relative] = "folder";
        else
            seen[relative] = "file:" + test::read_file(it->path());
    }
    return seen;
}

bool has_line_starting(const Strings& lines, const std::string& prefix)
{
    // rfind with a start position of 0 can match at the beginning of the line and nowhere else. It
    // serves log lines that end in a reason, where the tests fix the path but not the wording
    // after it.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The kernel's confinement, and the walk that stands in for it on kernels without openat2.
enum class Resolution { kernel, component_walk };

// The result becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores, hence "component_walk" without a space or hyphen.
std::string name_of(Resolution r)
{
    return r == Resolution::kernel ? "kernel" : "component_walk";
}

// Runs the whole installer against a served manifest, once for each way of resolving paths. Both
// ways must give the same results, so no test in the class asks which one is active.
class ConfinedRun : public test::InstallTest, public ::testing::WithParamInterface<Resolution> {
protected:
    ConfinedRun() : outside(install_root / "outside")
    {
        // The choice is a static setting that outlives the fixture. It is made before the
        // constructor prepares the install folder, and the destructor turns it off again so that a
        // later test in the same process does not inherit the walk.
        InstallFolder::force_component_walk(GetParam() == Resolution::component_walk);
        test::write_file(outside / "victim", "precious");
        fs::create_directories(install);
        publish_runtime("runtime");
        install_matching_runtime();
    }
    ~ConfinedRun() override { InstallFolder::force_component_walk(false); }

    // Publishes `content` and returns the manifest entry for it. The served name is separate from
    // `filename`, so a test can give the installer a hostile or very long name while the URL stays
    // plain. Without `digest` the entry carries the checksum of the content; passing one lets a
    // test control whether the download matches.
    Json entry_at(const std::string& filename, const std::string& served_as, const std::string& content,
                  std::optional<std::string> digest = std::nullopt) const
    {
        publish("files/" + served_as, content);
        return Json{{"url", url("files/" + served_as)},
                    {"filename", filename},
                    {"sha256", digest.value_or(test::sha256_of(content))}};
    }

    fs::path outside;
};

TEST_P(ConfinedRun, ALinkInTheFolderNeverLeadsAReadWriteOrRemovalOutside)
{
    fs::create_symlink(outside, install / "link");
    // The first round gives the checksum of what is served, the second a fixed one. The
    // expectations are the same for both, since the write has to be refused whatever the checksum
    // says.
    for (const std::string& digest : {test::sha256_of("new"), std::string(64, '0')}) {
        publish_manifest({{"link/victim", entry_at("link/victim", "victim", "new", digest)}});
        run(state());
        // Nothing is read or written through it, and, since the installer did not make it, it
        // stays: a player's folder moved elsewhere and linked back is the player's.
        EXPECT_FALSE(has_line_starting(log, "Removed the link "));
        EXPECT_TRUE(fs::is_symlink(install / "link"));
        EXPECT_EQ(test::read_file(outside / "victim"), "precious");
        // Reading and writing must both report the path. The missing checksum line below is the
        // evidence that the file behind the link was not hashed on the way to the failure.
        EXPECT_TRUE(has_line_starting(log, "Cannot read " + (install / "link" / "victim").string() + ": "));
        EXPECT_FALSE(contains(log, "File checksum: " + test::sha256_of("precious")));
        EXPECT_TRUE(has_line_starting(log, "Cannot write " + (install / "link" / "victim").string() + ": "));
        EXPECT_TRUE(contains(events, "error Failed to download link/victim"));
        // Both lists keep growing from run to run; without clearing them, lines from the first
        // round could satisfy the checks of the second.
        events.clear();
        log.clear();
    }
    // Comparing the whole folder also catches a stray temporary file or a new name beside the
    // victim, which reading the victim alone would miss.
    EXPECT_EQ(snapshot(outside), (std::map<std::string, std::string>{{"victim", "file:precious"}}));
}

TEST_P(ConfinedRun, ABackslashIsAnOrdinaryCharacterOnLinux)
{
    // The folder "sub" exists beforehand so that a name wrongly split at the backslash would have
    // somewhere to land: the content would then appear as "sub/x" and the check for that path
    // would fail.
    fs::create_directories(install / "sub");
    publish_manifest({{"sub\\x", entry_at("sub\\x", "subx", "content")}});
    run(state());
    EXPECT_EQ(test::read_file(install / "sub\\x"), "content");
    EXPECT_FALSE(fs::exists(install / "sub" / "x"));
    events.clear();
    // The second run shows that verification resolves the name just as the download did. If the
    // two disagreed, the file would be looked for elsewhere and fetched again.
    run(state());
    EXPECT_TRUE(contains(events, "complete All files up to date"));
}

TEST_P(ConfinedRun, NamesUpToTheSystemsLimitAreStored)
{
    // Common Linux file systems allow 255 bytes in a name. The short form of a temporary name adds
    // 6 characters, as ".a.jar.part" does to "a.jar": 240 becomes 246 and fits, 250 would become
    // 256 and not fit, and 255 is the limit itself.
    for (const std::size_t length : {240u, 250u, 255u}) {
        const std::string name(length, 'n');
        publish_manifest({{name, entry_at(name, "long", "long content")}});
        run(state());
        EXPECT_EQ(test::read_file(install / name), "long content") << length;
        events.clear();
        run(state());
        EXPECT_TRUE(contains(events, "complete All files up to date")) << length;
        events.clear();
    }
    // For a 250-character name the temporary name has a fixed 9 + 16 + 5 = 30 characters instead
    // of 256, while a short name keeps its readable form.
    EXPECT_EQ(AtomicFile::temporary_name(std::string(250, 'n')).size(), 9u + 16u + 5u);
    EXPECT_EQ(AtomicFile::temporary_name("a.jar"), ".a.jar.part");
}

TEST_P(ConfinedRun, APipeAtAKeysPathIsOutdatedAndNeverBlocks)
{
    // Opening a pipe for reading normally waits until somebody opens it for writing, and nobody
    // does here. A verification that opened it that way would hang this test rather than fail it.
    // The run must instead report the path as not a regular file and put the download in its
    // place.
    ASSERT_EQ(::mkfifo((install / "a.jar").c_str(), 0644), 0);
    publish_manifest({{"a.jar", entry_at("a.jar", "a.jar", "jar")}});
    run(state());
    EXPECT_TRUE(contains(log, "Cannot read " + (install / "a.jar").string() + ": not a regular file"));
    EXPECT_TRUE(contains(log, "a.jar is outdated or corrupted. Will be re-downloaded."));
    EXPECT_EQ(test::read_file(install / "a.jar"), "jar");
}

TEST_P(ConfinedRun, DebrisOfAKilledRunIsRemovedBeforeTheTargetIsWritten)
{
    // part_path() says where the installer keeps the partial download of "a.jar". The 1000 bytes
    // left there are far longer than the 3 bytes of "jar", so appending to them, or overwriting
    // them without truncation, would show in the final content.
    const fs::path debris = install / native_relative(part_path({"a.jar"}));
    test::write_file(debris, std::string(1000, 'x'));
    // Beside the target, names like a temporary file's are the release's or the player's.
    test::write_file(install / ".a.jar.part", "not ours to touch: a name like any other");
    // Neither file beside the target may be touched: the first has exactly the name
    // temporary_name("a.jar") gives, so the clean-up must go by part_path() and not by what a name
    // looks like.
    test::write_file(install / ".b.jar.part", "not ours to touch: no entry names b.jar");
    publish_manifest({{"a.jar", entry_at("a.jar", "a.jar", "jar")}});
    run(state());
    EXPECT_EQ(test::read_file(install / "a.jar"), "jar");
    EXPECT_FALSE(fs::exists(debris));
    EXPECT_EQ(test::read_file(install / ".a.jar.part"), "not ours to touch: a name like any other");
    EXPECT_TRUE(fs::exists(install / ".b.jar.part"));
}

INSTANTIATE_TEST_SUITE_P(Resolutions, ConfinedRun, ::testing::Values(Resolution::kernel, Resolution::component_walk),
                         [](const auto& info) { return name_of(info.param); });

// Links that archives make, checked after each archive.
class ConfinedUnpack : public ::testing::TestWithParam<Resolution> {
protected:
    // The install folder sits two levels below the temporary root, so that one ".." from it
    // reaches "home" with the user's files, and two reach the root, still within the temporary
    // directory.
    ConfinedUnpack() : install(root / "home" / "velmora")
    {
        InstallFolder::force_component_walk(GetParam() == Resolution::component_walk);
        fs::create_directories(install);
        test::write_file(root / "home" / "backup.zip", "the user's own");
        test::write_file(root / "home" / ".bashrc", "the user's own");
    }
    ~ConfinedUnpack() override { InstallFolder::force_component_walk(false); }

    // Unpacks the named downloads and returns what was logged. Each call starts from a new State,
    // so when a test calls it twice, what the second call knows of the first comes from the
    // folder, including the link record. `names` are passed on as given and may lead through a
    // link the archive has just made.
    Strings unpack(const Strings& names)
    {
        State state;
        state.version = Profile{"posix"};
        state.download_path = install;
        test::LogCapture log;
        unpack_downloads(state, names);
        return log.lines();
    }

    // Has to be declared before `install`: members are initialised in the order of declaration,
    // and the constructor builds `install` from `root`.
    test::TempDir root;
    fs::path install;
};

TEST_P(ConfinedUnpack, LinksRearrangedToLeadOutAreRemovedAndFailTheArchive)
{
    // Each link looks harmless when it is made. In the first archive "t" -> "m/.." leads nowhere
    // until "m" -> "." appears; then it is the parent of the install folder. In the second, "t" ->
    // "m/../../.." climbs three levels from "a/b/c" and ends in the install folder, until "m" is
    // replaced by "." and the same three steps start from the install folder itself.
    const std::vector<std::vector<Member>> archives = {
        {Member{"t", 'l', "", 0777, "m/.."}, Member{"m", 'l', "", 0777, "."}},
        {Member{"a/b/c", 'd'}, Member{"m", 'l', "", 0777, "a/b/c"}, Member{"t", 'l', "", 0777, "m/../../.."},
         Member{"m", 'l', "", 0777, "."}},
    };
    const auto before = snapshot(root / "home");
    for (const auto& members : archives) {
        fs::remove_all(install);
        fs::create_directories(install);
        test::write_tar(install / "a.tar.gz", members);
        // With the first archive, "t/backup.zip" would be the user's own home/backup.zip if "t"
        // were still followed. Listing it as a download checks that clean-up cannot delete that
        // file through the link.
        const Strings log = unpack({"a.tar.gz", "t/backup.zip"});
        EXPECT_TRUE(has_line_starting(log, "Failed to unpack " + (install / "a.tar.gz").string() + ": "));
        // symlink_status() looks at the link itself. A plain exists() follows it and would also
        // report false for a dangling link that is still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(install / "t")));
        EXPECT_FALSE(contains(log, "Removed " + (install / "t" / "backup.zip").string()));
        // The install folder may change freely, so its entries are dropped from the comparison. In
        // `before` it was still empty and has a single entry, which is why one erase is enough
        // there.
        auto after = snapshot(root / "home");
        for (auto it = after.begin(); it != after.end();)
            it = it->first.rfind("velmora", 0) == 0 ? after.erase(it) : std::next(it);
        auto expected = before;
        expected.erase("velmora");
        EXPECT_EQ(after, expected);
    }
}

TEST_P(ConfinedUnpack, LinksThatStayInsideKeepWorking)
{
    // "jdk/lib/server" -> "." makes jdk/lib/server/libjvm.so the same file as jdk/lib/libjvm.so,
    // and "../lib/libjvm.so" climbs from jdk/legal no further than jdk. A check that refused every
    // "." or ".." in a target would break such archives.
    test::write_tar(install / "jdk.tar.gz",
                    {Member{"jdk/lib/libjvm.so", 'f', "jvm"}, Member{"jdk/lib/server", 'l', "", 0777, "."},
                     Member{"jdk/legal/LICENSE", 'l', "", 0777, "../lib/libjvm.so"}});
    const Strings log = unpack({"jdk.tar.gz"});
    EXPECT_TRUE(contains(log, "Unpacked " + (install / "jdk.tar.gz").string() + " to " + install.string()));
    EXPECT_EQ(test::read_file(install / "jdk" / "legal" / "LICENSE"), "jvm");
    EXPECT_EQ(test::read_file(install / "jdk" / "lib" / "server" / "libjvm.so"), "jvm");
}

TEST_P(ConfinedUnpack, ADriveMeansNothingOnLinux)
{
    // "C:/x" has to become a folder called "C:" holding "x", while "C:\y" has no slash and is one
    // file name.
    test::write_tar(install / "a.tar.gz", {Member{"C:/x", 'f', "slash"}, Member{"C:\\y", 'f', "backslash"}});
    const Strings log = unpack({"a.tar.gz"});
    EXPECT_TRUE(contains(log, "Unpacked " + (install / "a.tar.gz").string() + " to " + install.string()));
    EXPECT_EQ(test::read_file(install / "C:" / "x"), "slash");
    EXPECT_EQ(test::read_file(install / "C:\\y"), "backslash");
}

// Random trees of folders, files and links, then downloads under their names: nothing
// outside the install folder ever changes.
TEST_P(ConfinedUnpack, RandomTreesAndDownloadsNeverTouchTheOutside)
{
    const auto before = snapshot(root / "home");
    // The seed is fixed and the numbers are reduced with % instead of a standard distribution,
    // whose results may differ between libraries. A failing round can therefore be repeated from
    // its number.
    std::mt19937 random(20261216);
    // Five names, used one or two levels deep by 2 to 7 members, make collisions frequent: the
    // same path may be a folder, then a file, then a link, and links often pass through each
    // other.
    const Strings names = {"a", "b", "c", "m", "t"};
    const Strings targets = {".", "..", "../..", "../../..", "a", "b/..", "m/..", "m/../..", "a/b/../..", "c/m/../.."};
    const Profile posix{"posix"};
    for (int round = 0; round < 300; ++round) {
        fs::remove_all(install);
        fs::create_directories(install);
        std::vector<Member> members;
        const int count = 2 + static_cast<int>(random() % 6);
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            std::string path = names[random() % names.size()];
            if (random() % 2)
                path += "/" + names[random() % names.size()];
            paths.push_back(path);
            switch (random() % 3) {
            case 0: members.push_back(Member{path, 'd'}); break;
            case 1: members.push_back(Member{path, 'f', "member " + std::to_string(i)}); break;
            default: members.push_back(Member{path, 'l', "", 0777, targets[random() % targets.size()]}); break;
            }
        }
        test::write_tar(install / "r.tar.gz", members);
        // The outcome is ignored, because many of these archives rightly fail. What counts is that
        // neither success nor failure leaves a way out for the calls that follow.
        unpack({"r.tar.gz"});
        const InstallFolder folder(install);
        for (const auto& path : paths) {
            // Each member's path is tried as a file, as a folder with a file in it, and as a
            // starting point for climbing to ".bashrc". Names that server_path() refuses yield no
            // components and are skipped; the others go through reading, writing and removal in
            // turn.
            for (const std::string& name : {path, path + "/victim", path + "/../.bashrc"}) {
                const auto components = server_path(posix, name);
                if (!components)
                    continue;
                hash_file(folder, *components);
                AtomicFile file(folder, *components);
                if (file.is_open() && file.write("downloaded"))
                    file.commit();
                folder.remove_file(*components);
            }
        }
        auto after = snapshot(root / "home");
        for (auto it = after.begin(); it != after.end();)
            it = it->first.rfind("velmora", 0) == 0 ? after.erase(it) : std::next(it);
        auto expected = before;
        expected.erase("velmora");
        // Stops at the first bad round: the outside is not restored between rounds, so later ones
        // would fail on the same damage and hide which round caused it.
        ASSERT_EQ(after, expected) << "round " << round;
    }
}

// A NUL byte ends a name for the system: "..\0" compared as text is not "..", but opened it
// is. Neither the archive's names nor any call on the folder may let that through.
TEST_P(ConfinedUnpack, ANulByteInANameNeverClimbs)
{
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "..".
    const std::string climb("..\0", 3);
    test::write_file(install / "a.zip",
                     test::pack_zip({{test::ZipRecord{climb + "/" + climb + "/.bashrc", "overwritten"},
                                      test::ZipRecord{"sub/" + climb + "/" + climb + "/" + climb + "/.bashrc", "x"}}}));
    const Strings log = unpack({"a.zip"});
    EXPECT_TRUE(has_line_starting(log, "Failed to unpack " + (install / "a.zip").string() + ": "));
    EXPECT_EQ(test::read_file(root / "home" / ".bashrc"), "the user's own");

    const InstallFolder folder(install);
    // These paths go straight to the folder, bypassing the checks on archive names. They cover
    // ".." before a NUL, the same with text after the NUL, a slash hidden inside one component,
    // and a double climb that comes down into another folder. To the system the first is the
    // user's home/.bashrc.
    for (const FolderPath& path : {FolderPath{climb, ".bashrc"}, FolderPath{climb + "x", ".bashrc"},
                                   FolderPath{"../.bashrc"}, FolderPath{climb, climb, "velmora", "f"}}) {
        std::string error;
        EXPECT_FALSE(folder.open_file(path).ok());
        EXPECT_FALSE(folder.open_parent(path, false).ok());
        EXPECT_NE(folder.kind_of(path, error), InstallFolder::Kind::file);
        EXPECT_TRUE(folder.remove_file(path).has_value());
        AtomicFile file(folder, path);
        // A refusal at any of the three steps is enough. The && chain also keeps write() from
        // being called on a file that did not open, and commit() from following a failed write.
        EXPECT_FALSE(file.is_open() && file.write("downloaded") && file.commit());
    }
    EXPECT_EQ(test::read_file(root / "home" / ".bashrc"), "the user's own");
}

// "m/../s/../.bashrc" leads nowhere while "m" is missing; once a later archive makes "m",
// "m/.." is the install folder, "s" is the install folder too, and "s/.." its parent.
TEST_P(ConfinedUnpack, LinksThatALaterFolderWouldTurnOutwardAreRemoved)
{
    const std::string outward = "m/../s/../.bashrc";
    test::write_tar(install / "links.tar.gz", {Member{"s", 'l', "", 0777, "."}, Member{"l", 'l', "", 0777, outward}});
    const Strings first = unpack({"links.tar.gz"});
    EXPECT_TRUE(has_line_starting(first, "Failed to unpack " + (install / "links.tar.gz").string() + ": "));
    // "s" has to be gone as well, although it stays inside on its own: create_symlink throws if
    // the name is taken, and the next part makes "s" anew.
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "l")));

    // The same links left by an earlier run, which no archive of this run made: that run
    // recorded them as its own.
    fs::create_symlink(".", install / "s");
    fs::create_symlink(outward, install / "l");
    fs::create_symlink("../.bashrc", install / "plain-outward");
    // "s/kept" resolves to "kept" in the install folder, which does not exist. The link dangles
    // but stays inside, so it has to survive.
    fs::create_symlink("s/kept", install / "inside");
    test::write_file(install / native_relative(link_record_path()),
                     link_record_text({{{"s"}, "."}, {{"l"}, outward}, {{"plain-outward"}, "../.bashrc"}, {{"inside"}, "s/kept"}}));
    test::write_tar(install / "folder.tar.gz", {Member{"m", 'd'}});
    const Strings second = unpack({"folder.tar.gz"});
    // The archive itself succeeds although links are removed after it. Those were recorded by an
    // earlier run, unlike the first part, where the archive had made the outward link and so
    // failed.
    EXPECT_TRUE(contains(second, "Unpacked " + (install / "folder.tar.gz").string() + " to " + install.string()));
    EXPECT_TRUE(has_line_starting(second, "Removed the link " + (install / "l").string() + ": "));
    EXPECT_TRUE(has_line_starting(second, "Removed the link " + (install / "plain-outward").string() + ": "));
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "l")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "plain-outward")));
    EXPECT_TRUE(fs::is_symlink(install / "inside"));
    EXPECT_TRUE(fs::is_symlink(install / "s"));
    // The record keeps what still stands.
    const auto recorded = parse_link_record(test::read_file(install / native_relative(link_record_path())));
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(*recorded, (LinkRecord{{{"s"}, "."}, {{"inside"}, "s/kept"}}));
}

TEST_P(ConfinedUnpack, LinksLeftByEarlierRunsAreCheckedAfterADownload)
{
    fs::create_directories(install / "deep" / "er");
    fs::create_symlink(".", install / "s");
    fs::create_symlink("m/../s/../.bashrc", install / "deep" / "er" / "l");
    // From deep/er, "../.." is the install folder and "s" there is ".", so this link climbs twice
    // and still ends inside.
    fs::create_symlink("../../s", install / "deep" / "er" / "back");
    test::write_file(install / native_relative(link_record_path()),
                     link_record_text({{{"s"}, "."}, {{"deep", "er", "l"}, "m/../s/../.bashrc"}, {{"deep", "er", "back"}, "../../s"}}));
    const InstallFolder folder(install);
    // Calls the sweep directly, without an archive. The links were made by the test, so the record
    // written above is what marks them as the installer's.
    LinkSweep links(folder);
    test::LogCapture log;
    links.after_download();
    EXPECT_TRUE(has_line_starting(log.lines(), "Removed the link " + (install / "deep" / "er" / "l").string() + ": "));
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "deep" / "er" / "l")));
    EXPECT_TRUE(fs::is_symlink(install / "deep" / "er" / "back"));
}

// A player who moves a folder to another disk and links it back keeps the link: the installer
// removes only links it made itself, and never writes through one that leads out.
TEST_P(ConfinedUnpack, ThePlayersOwnLinksAreLeftAloneAndNeverFollowed)
{
    const fs::path elsewhere = root / "other-disk" / "mods";
    fs::create_directories(elsewhere);
    fs::create_symlink(elsewhere, install / "mods");
    // From the install folder this leads to "somewhere/else" under the temporary root, which does
    // not exist. Pointing outside and dangling together are still no reason to remove a link that
    // is not recorded.
    fs::create_symlink("../../somewhere/else", install / "screenshots");
    Strings swept;
    {
        // The block ends this folder, sweep and log capture before unpack() sets up its own; the
        // lines are copied out first because the capture goes with the block.
        const InstallFolder folder(install);
        LinkSweep links(folder);
        test::LogCapture log;
        links.after_download();
        swept = log.lines();
    }
    // If the player's link were followed, "mods/extra.jar" would be written to the other disk,
    // which the last two checks rule out.
    test::write_tar(install / "mods.tar.gz", {Member{"mods/extra.jar", 'f', "jar"}, Member{"other.txt", 'f', "x"}});
    const Strings unpacked = unpack({"mods.tar.gz"});
    EXPECT_FALSE(has_line_starting(swept, "Removed the link "));
    EXPECT_FALSE(has_line_starting(unpacked, "Removed the link "));
    EXPECT_TRUE(fs::is_symlink(install / "mods"));
    EXPECT_TRUE(fs::is_symlink(install / "screenshots"));
    EXPECT_FALSE(fs::exists(elsewhere / "extra.jar"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A link the installer made that the player has since replaced by a link of their own (the
// same name, another target) is the player's: left alone, and no longer the installer's.
TEST_P(ConfinedUnpack, ALinkThePlayerPutInPlaceOfTheInstallersIsThePlayers)
{
    const fs::path elsewhere = root / "other-disk" / "mods";
    fs::create_directories(elsewhere);
    fs::create_symlink(elsewhere, install / "mods");
    fs::create_symlink("../.bashrc", install / "outward");
    // The record gives "runtime/mods" as the target of "mods", but the link on disk leads
    // elsewhere, so it no longer counts as the installer's. "outward" matches its record and leads
    // out, so it is removed.
    test::write_file(install / native_relative(link_record_path()),
                     link_record_text({{{"mods"}, "runtime/mods"}, {{"outward"}, "../.bashrc"}}));
    test::write_tar(install / "a.tar.gz", {Member{"runtime/mods", 'd'}, Member{"runtime/inside", 'l', "", 0777, "mods"}});
    const Strings unpacked = unpack({"a.tar.gz"});
    EXPECT_FALSE(has_line_starting(unpacked, "Removed the link " + (install / "mods").string()));
    EXPECT_TRUE(has_line_starting(unpacked, "Removed the link " + (install / "outward").string() + ": "));
    EXPECT_TRUE(fs::is_symlink(install / "mods"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    const auto recorded = parse_link_record(test::read_file(install / native_relative(link_record_path())));
    ASSERT_TRUE(recorded.has_value());
    // "mods" is dropped because its target differs, "outward" because it was removed, and the
    // archive's new link is added. Its target "mods" is read from "runtime", where it is the
    // folder runtime/mods and not the player's link.
    EXPECT_EQ(*recorded, (LinkRecord{{{"runtime", "inside"}, "mods"}}));
}

// A record the installer cannot read lists nothing: no link is removed on its word.
TEST(LinkRecord, OnlyARecordOfPlainNamesIsRead)
{
    // A target is kept as the text of the link, so "../c" and an absolute path are both valid
    // here. The components of `path` are held to stricter rules, since they name something inside
    // the install folder.
    const LinkRecord record{{{"a", "b"}, "../c"}, {{"c"}, "/elsewhere"}};
    EXPECT_EQ(parse_link_record(link_record_text(record)), record);
    EXPECT_EQ(parse_link_record(R"({"links":[]})"), LinkRecord{});
    for (const std::string& text : std::vector<std::string>{
             "", "[]", "{}", R"({"links":{}})", R"({"links":[[]]})", R"({"links":[["a"]]})",
             R"({"links":[{"path":[],"target":"t"}]})", R"({"links":[{"path":["a",1],"target":"t"}]})",
             R"({"links":[{"path":["a","/b"],"target":"t"}]})", R"({"links":[{"path":[".."],"target":"t"}]})",
             R"({"links":[{"path":["."],"target":"t"}]})", R"({"links":[{"path":["a\u0000b"],"target":"t"}]})",
             R"({"links":[{"path":["a"]}]})", R"({"links":[{"path":["a"],"target":""}]})",
             R"({"links":[{"path":["a"],"target":"x\u0000y"}]})", R"({"links":[{"path":["a"],"target":7}]})",
             R"({"links":[{"path":["a"],"target":"t"}])"})
        EXPECT_EQ(parse_link_record(text), std::nullopt) << text;
}

// A failure the system caused keeps the system's code apart from the words around it, and
// reads as it always did once the member's name goes before it.
TEST(ConfinedTreeFailure, CarriesTheSystemsErrorApartFromItsMessage)
{
    test::TempDir root;
    fs::create_directories(root / "velmora" / "taken");
    const InstallFolder folder(root / "velmora");
    ConfinedTree tree(folder);
    const auto failure = tree.make_symlink({"taken"}, "elsewhere");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->system, std::errc::is_a_directory);
    // The expected text is built from the same error number, so the check does not depend on how
    // the C library words it.
    EXPECT_EQ(failure->text(), std::error_code(EISDIR, std::generic_category()).message());
    EXPECT_EQ(failure->about("taken").text(), "taken: " + failure->system.message());

    const auto refused = tree.make_symlink({"out"}, "../../elsewhere");
    ASSERT_TRUE(refused);
    // This refusal comes from the installer's own rule and not from a system call, so the error
    // code is unset and converts to false, while the text still explains the reason.
    EXPECT_FALSE(refused->system);
    EXPECT_EQ(refused->about("out").text(), "out: the link points outside the install folder (../../elsewhere)");
}

// A member named through ".." stands higher than its name's depth says: "a/../l" stands
// in the install folder itself, where "../.bashrc" leads out.
TEST_P(ConfinedUnpack, ALinkIsReadFromWhereItReallyStands)
{
    // "a/b/../../k" also stands in the install folder. Its target climbs to "home", passes through
    // "m" and back, and ends at home/.bashrc; counted from a depth of two or more, the same target
    // would seem to stay inside.
    test::write_tar(install / "a.tar.gz",
                    {Member{"a", 'd'}, Member{"a/../l", 'l', "", 0777, "../.bashrc"},
                     Member{"a/b/../../k", 'l', "", 0777, "../m/../.bashrc"}});
    const Strings log = unpack({"a.tar.gz"});
    EXPECT_TRUE(has_line_starting(log, "Failed to unpack " + (install / "a.tar.gz").string() + ": "));
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "l")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "k")));
}

// Each test of the class runs once per way of resolving paths, with a newly built fixture and
// temporary root each time.
INSTANTIATE_TEST_SUITE_P(Resolutions, ConfinedUnpack,
                         ::testing::Values(Resolution::kernel, Resolution::component_walk),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace velmora
