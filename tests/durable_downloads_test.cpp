// Downloads reach the disk in batches, and are reported only once they are there: a file is
// never logged as downloaded, nor is a later download begun in the log or the events, before
// the file stands whole under its name.
#include "installer/engine/durable_downloads.h"
#include "installer/files/durable_batch.h"
#include "tests/support/install_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

AtomicFile written(const InstallFolder& folder, const FolderPath& target, const std::string& content)
{
    AtomicFile file(folder, target);
    EXPECT_TRUE(file.is_open()) << file.error();
    EXPECT_TRUE(file.write(content));
    return file;
}

TEST(DurableBatch, FilesStandUnderTemporaryNamesUntilTheBatchSettles)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "sub");
    const InstallFolder folder(dir.path());
    DurableBatch batch;
    batch.add(written(folder, {"a"}, "first a"), {"a"});
    batch.add(written(folder, {"sub", "b"}, "b"), {"sub", "b"});
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".a.part"));
    EXPECT_TRUE(batch.holds({"a"}));
    EXPECT_TRUE(batch.holds({"sub", "b"}));
    EXPECT_FALSE(batch.holds({"b"}));
    EXPECT_FALSE(batch.holds({"sub", "a"}));
    EXPECT_TRUE(batch.settle().empty());
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(read_all(dir.path() / "a"), "first a");
    EXPECT_EQ(read_all(dir.path() / "sub" / "b"), "b");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".a.part"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub" / ".b.part"));
}

struct MeetCase {
    friend void PrintTo(const MeetCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    FolderPath waiting;
    FolderPath next;
    bool meet;
};

class DurableBatchPlaces : public ::testing::TestWithParam<MeetCase> {};

// A second file for a place that a waiting file, or its temporary file, takes must wait for
// the batch: in one batch their renames would trade contents.
TEST_P(DurableBatchPlaces, FilesThatWouldShareANameMeet)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "sub");
    const InstallFolder folder(dir.path());
    DurableBatch batch;
    batch.add(written(folder, GetParam().waiting, "waiting"), GetParam().waiting);
    EXPECT_EQ(batch.holds(GetParam().next), GetParam().meet);
    EXPECT_TRUE(batch.settle().empty());
}

const std::string long_name(250, 'L');

INSTANTIATE_TEST_SUITE_P(
    Cases, DurableBatchPlaces,
    ::testing::Values(MeetCase{"same_name", {"x"}, {"x"}, true},
                      MeetCase{"a_name_like_the_waiting_files_temporary_name", {"x"}, {".x.part"}, true},
                      MeetCase{"a_waiting_file_named_like_the_next_ones_temporary_name", {".x.part"}, {"x"}, true},
                      MeetCase{"a_long_names_temporary_name",
                               {AtomicFile::temporary_name(long_name)}, {long_name}, true},
                      MeetCase{"letters_in_another_case", {"Data.bin"}, {"data.bin"}, true},
                      MeetCase{"a_folder_in_another_case", {"sub", "x"}, {"SUB", "x"}, true},
                      MeetCase{"another_name", {"x"}, {"y"}, false},
                      MeetCase{"another_folder", {"sub", "x"}, {"x"}, false},
                      MeetCase{"a_name_that_only_contains_the_other", {"x"}, {"x.part"}, false}),
    [](const auto& info) { return info.param.name; });

TEST(DurableBatch, AFileThatCannotBePutInPlaceIsReportedByItsPlaceInTheBatch)
{
    test::TempDir dir;
    const InstallFolder folder(dir.path());
    DurableBatch batch;
    batch.add(written(folder, {"a"}, "a"), {"a"});
    batch.add(written(folder, {"b"}, "b"), {"b"});
    batch.add(written(folder, {"c"}, "c"), {"c"});
    // Something else took b's place meanwhile: a folder with content cannot be replaced.
    std::filesystem::create_directories(dir.path() / "b" / "inside");
    const std::vector<DurableBatch::Failure> failures = batch.settle();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].index, 1u);
    EXPECT_FALSE(failures[0].reason.empty());
    EXPECT_EQ(read_all(dir.path() / "a"), "a");
    EXPECT_EQ(read_all(dir.path() / "c"), "c");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "b" / "inside"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".b.part"));
}

TEST(DurableDownloads, ReportsWaitForTheirBatchAndKeepTheirOrder)
{
    test::TempDir dir;
    const InstallFolder folder(dir.path());
    std::vector<std::string> seen;
    LogDetour capture([&](std::string line) { seen.push_back(line); });
    {
        DurableDownloads durable([&](const ProgressEvent& event) { seen.push_back(test::describe(event)); },
                                 [&] { seen.push_back("settled"); });
        durable.callback()(Downloading{1, "a"});
        durable.committed(written(folder, {"a"}, "a"), {"a"}, "Downloaded to a", "Cannot write a: ", "a");
        durable.callback()(Downloading{2, "b"});
        debug_print("a line about b");
        durable.committed(written(folder, {"b"}, "b"), {"b"}, "Downloaded to b", "Cannot write b: ", "b");
        // Nothing after a's commit has gone out: a is not on the disk yet.
        EXPECT_EQ(seen, (std::vector<std::string>{"downloading 1 a"}));
        // A new file for a's place waits until a stands there.
        durable.clear_way({"a"});
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "a"));
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "b"));
        EXPECT_EQ(seen, (std::vector<std::string>{"downloading 1 a", "settled", "[DEBUG] Downloaded to a",
                                                  "downloading 2 b", "[DEBUG] a line about b",
                                                  "[DEBUG] Downloaded to b"}));
        // Nothing waits now: reports go straight on.
        durable.callback()(Downloading{3, "c"});
        EXPECT_EQ(seen.back(), "downloading 3 c");
        durable.committed(written(folder, {"c"}, "c"), {"c"}, "Downloaded to c", "Cannot write c: ", "c");
        std::filesystem::create_directories(dir.path() / "c" / "inside");
    }
    // Settled when it ended: c could not be put in place, and says so where its line stood.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[seen.size() - 3], "settled");
    EXPECT_EQ(seen[seen.size() - 2].rfind("[DEBUG] Cannot write c: ", 0), 0u) << seen[seen.size() - 2];
    EXPECT_EQ(seen.back(), "error Failed to download c");
}

class BatchedRun : public test::InstallTest {};

// Through the whole run: many small downloads, more than one batch, and at every report the
// files it speaks of stand whole in the install folder.
TEST_F(BatchedRun, EachFileStandsWholeBeforeItIsReported)
{
    constexpr int count = 150;
    std::vector<std::pair<std::string, Json>> entries;
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i);
        entries.emplace_back(name, entry(name, "content of " + name));
    }
    publish_runtime("runtime");
    install_matching_runtime();
    publish_manifest(entries);
    const State run_state = state();
    const std::filesystem::path folder = run_state.download_path;
    std::vector<std::string> seen;
    std::vector<std::string> problems;
    const auto check_stands = [&](int upto) {
        for (int i = 0; i < upto; ++i) {
            const std::string name = "f" + std::to_string(i);
            if (read_all(folder / name) != "content of " + name)
                problems.push_back(name + " not in place at report " + std::to_string(seen.size()));
        }
    };
    int downloads_begun = 0;
    {
        LogDetour capture([&](std::string line) {
            constexpr std::string_view prefix = "[DEBUG] Downloaded to ";
            if (line.rfind(prefix, 0) == 0)
                check_stands(downloads_begun);
            seen.push_back(std::move(line));
        });
        velmora::install(run_state, [&](const ProgressEvent& event) {
            if (const auto* downloading = std::get_if<Downloading>(&event)) {
                // Every earlier download stands before the next one is shown.
                check_stands(downloading->position - 1);
                downloads_begun = downloading->position;
            }
            seen.push_back(test::describe(event));
        }, FinishingSteps{});
    }
    EXPECT_TRUE(problems.empty()) << problems.front();
    // The log and events in the order of a run that flushes each file alone.
    int position = 0;
    std::vector<std::string> downloads;
    for (const std::string& line : seen) {
        if (line.rfind("downloading ", 0) == 0 || line.rfind("[DEBUG] Downloaded to ", 0) == 0)
            downloads.push_back(line);
    }
    ASSERT_EQ(downloads.size(), 2u * count) << (seen.empty() ? "" : seen.front() + " … " + seen.back());
    for (int i = 0; i < count; ++i) {
        ++position;
        const std::string name = "f" + std::to_string(i);
        EXPECT_EQ(downloads[2 * i], "downloading " + std::to_string(position) + " " + name);
        EXPECT_EQ(downloads[2 * i + 1], "[DEBUG] Downloaded to " + (folder / name).string());
    }
}

// A release naming one file like another's temporary file once was: the two never meet, since
// temporary files live in the installer's private folder, and each keeps its own content.
TEST_F(BatchedRun, AKeyNamedLikeAnotherKeysTemporaryFileNeverTradesContents)
{
    publish_runtime("runtime");
    install_matching_runtime();
    publish_manifest({{".x.part", entry(".x.part", "the part's own content")}, {"x", entry("x", "x's content")}});
    run(state());
    const std::filesystem::path folder = state().download_path;
    EXPECT_EQ(read_all(folder / "x"), "x's content");
    EXPECT_EQ(read_all(folder / ".x.part"), "the part's own content");
}

}  // namespace
}  // namespace velmora
