#include "installer/engine/install_record.h"
#include "installer/engine/install_run.h"
#include "installer/files/install_folder.h"
#include "installer/files/private_folder.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::contains;

const std::string digest_a(64, 'a');

InstallRecord sample_record()
{
    InstallRecord record;
    record.files[{"launcher.jar"}] = RecordedFile{digest_a, {}};
    record.files[{"jdk-21.0.8-full", "bin", "java"}] = RecordedFile{std::string(64, 'b'), "jdk21-linux-amd64.tar.gz"};
    record.runtime_folder = FolderPath{"jdk-21.0.8-full"};
    record.outside = {OutsideEntry::menu_entry, OutsideEntry::icon};
    return record;
}

TEST(InstallRecordText, ReadsBackAsWritten)
{
    const InstallRecord record = sample_record();
    EXPECT_EQ(parse_install_record(Profile{"posix"}, install_record_text(record)), record);
    EXPECT_EQ(parse_install_record(Profile{"nt"}, install_record_text(record)), record);
    EXPECT_EQ(parse_install_record(Profile{"posix"}, install_record_text(InstallRecord{})), InstallRecord{});
}

struct DamagedRecord {
    std::string name;
    std::string text;
};

class DamagedRecords : public ::testing::TestWithParam<DamagedRecord> {};

TEST_P(DamagedRecords, AreNoRecord)
{
    EXPECT_EQ(parse_install_record(Profile{"posix"}, GetParam().text), std::nullopt);
}

std::string one_file(const std::string& fields)
{
    return R"({"format": 1, "files": [{)" + fields + R"(}]})";
}

const std::string digest_field = R"("sha256": ")" + std::string(64, 'a') + "\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRecords,
    ::testing::Values(
        DamagedRecord{"NotJson", "{\"format\": 1, \"files\": ["},
        DamagedRecord{"Empty", ""},
        DamagedRecord{"NoFormat", R"({"files": []})"},
        DamagedRecord{"LaterFormat", R"({"format": 2, "files": []})"},
        DamagedRecord{"UnknownField", R"({"format": 1, "files": [], "more": true})"},
        DamagedRecord{"NoFiles", R"({"format": 1})"},
        DamagedRecord{"PathClimbsOut", one_file(R"("path": "../outside.txt", )" + digest_field)},
        DamagedRecord{"PathFromTheRoot", one_file(R"("path": "/etc/passwd", )" + digest_field)},
        DamagedRecord{"PathClimbsOutHalfWay", one_file(R"("path": "a/../../b", )" + digest_field)},
        DamagedRecord{"PathNotInItsPlainForm", one_file(R"("path": "a//b", )" + digest_field)},
        DamagedRecord{"PathInThePrivateFolder", one_file(R"("path": ".velmora-installer/links", )" + digest_field)},
        DamagedRecord{"PathWithNul", one_file(R"("path": "a\u0000b", )" + digest_field)},
        DamagedRecord{"ShortDigest", one_file(R"("path": "a", "sha256": "abc")")},
        DamagedRecord{"UpperCaseDigest", one_file(R"("path": "a", "sha256": ")" + std::string(64, 'A') + "\"")},
        DamagedRecord{"UnknownFileField", one_file(R"("path": "a", "size": 1, )" + digest_field)},
        DamagedRecord{"ArchiveClimbsOut", one_file(R"("path": "a", "archive": "../x.zip", )" + digest_field)},
        DamagedRecord{"SameFileTwice", R"({"format": 1, "files": [{"path": "a", )" + digest_field + R"(}, {"path": "a", )"
                                           + digest_field + "}]}"},
        DamagedRecord{"RuntimeClimbsOut", R"({"format": 1, "files": [], "runtime": ".."})"},
        DamagedRecord{"UnknownOutsideEntry", R"({"format": 1, "files": [], "outside": ["/home/me/.bashrc"]})"}),
    [](const ::testing::TestParamInfo<DamagedRecord>& info) { return info.param.name; });

// Made in the test, not as a row: test parameters are built, and copied, in every test process.
TEST(DamagedRecord, TooLargeIsNoRecord)
{
    const std::string text = R"({"format": 1, "files": [], "runtime": ")" + std::string(40 << 20, 'a') + "\"}";
    EXPECT_EQ(parse_install_record(Profile{"posix"}, text), std::nullopt);
}

TEST(InstallRecordText, NtNamesFollowTheNtRules)
{
    // A name Windows would read as a device is no name of a record there.
    const std::string text = one_file(R"("path": "CON.txt", )" + digest_field);
    EXPECT_NE(parse_install_record(Profile{"posix"}, text), std::nullopt);
    EXPECT_EQ(parse_install_record(Profile{"nt"}, text), std::nullopt);
}

TEST(InstallRecordFile, IsWrittenIntoThePrivateFolderAndReadBack)
{
    test::TempDir dir;
    const InstallFolder folder(dir.path());
    EXPECT_EQ(read_install_record(folder, Profile{"posix"}).found, RecordRead::Found::none);
    ASSERT_EQ(write_install_record(folder, sample_record()), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / ".velmora-installer" / "installed"));
    const RecordRead read = read_install_record(folder, Profile{"posix"});
    EXPECT_EQ(read.found, RecordRead::Found::record);
    EXPECT_EQ(read.record, sample_record());
}

TEST(InstallRecordFile, ADamagedFileReadsAsAnEmptyRecord)
{
    test::TempDir dir;
    test::write_file(dir / ".velmora-installer" / "installed", one_file(R"("path": "../x", )" + digest_field));
    const RecordRead read = read_install_record(InstallFolder(dir.path()), Profile{"posix"});
    EXPECT_EQ(read.found, RecordRead::Found::damaged);
    EXPECT_EQ(read.record, InstallRecord{});
}

class InstallRecordRun : public test::InstallTest {
protected:
    // The real unpacking step, and a shortcut step that says it made a menu entry.
    void run_with_unpacking(const State& s)
    {
        FinishingSteps finishing{
            [](const State& state, const std::vector<std::string>& files, const Cancellation*) {
                return unpack_downloads(state, files);
            },
            [](const State&) { return std::set<OutsideEntry>{OutsideEntry::menu_entry}; }};
        test::LogCapture capture;
        velmora::install(s, {}, finishing, {});
        log = capture.lines();
    }

    InstallRecord record() const
    {
        const RecordRead read = read_install_record(InstallFolder(install), Profile{"posix"});
        EXPECT_EQ(read.found, RecordRead::Found::record);
        return read.record;
    }
};

TEST_F(InstallRecordRun, ListsWhatTheRunWrote)
{
    publish_whole_release();
    run_with_unpacking(state());
    const InstallRecord written = record();

    EXPECT_EQ(written.files.at({"launcher.jar"}), (RecordedFile{test::sha256_of("jar bytes"), {}}));
    EXPECT_EQ(written.files.at({"assets", "icon.png"}), (RecordedFile{test::sha256_of("png"), {}}));
    EXPECT_EQ(written.files.at({"updater"}).archive, "");
    const RecordedFile& java = written.files.at({"jdk-21.0.8-full", "bin", "java"});
    EXPECT_EQ(java.archive, "jdk21-linux-amd64.tar.gz");
    EXPECT_EQ(java.sha256, test::sha256_of(test::read_file(install / "jdk-21.0.8-full" / "bin" / "java")));
    EXPECT_TRUE(written.files.contains({"jdk-21.0.8-full", "lib", "modules"}));
    // Archives are removed once unpacked: none is a file of the record.
    EXPECT_FALSE(written.files.contains({"assets.zip"}));
    EXPECT_FALSE(written.files.contains({"updater-bundle.tar.gz"}));
    EXPECT_EQ(written.runtime_folder, FolderPath{"jdk-21.0.8-full"});
    EXPECT_EQ(written.outside, std::set<OutsideEntry>{OutsideEntry::menu_entry});
}

TEST_F(InstallRecordRun, AnUpToDateRunKeepsWhatEarlierRunsRecorded)
{
    publish_whole_release();
    run_with_unpacking(state());
    const InstallRecord first = record();
    run_with_unpacking(state());
    EXPECT_EQ(record(), first);
}

TEST_F(InstallRecordRun, AFileThatFailedIsNotRecordedAsInstalled)
{
    publish_whole_release(true);
    run_with_unpacking(state());
    const InstallRecord written = record();
    EXPECT_FALSE(written.files.contains({"broken.jar"}));
    EXPECT_TRUE(written.files.contains({"launcher.jar"}));
}

TEST_F(InstallRecordRun, ADamagedRecordIsSaidAndReplaced)
{
    publish_whole_release();
    test::write_file(install / ".velmora-installer" / "installed", "{ not a record");
    run_with_unpacking(state());
    EXPECT_TRUE(contains(log, "Ignoring the install record of earlier runs: it cannot be read."));
    EXPECT_TRUE(record().files.contains({"launcher.jar"}));
}

}  // namespace
}  // namespace velmora
