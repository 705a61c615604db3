// The run's log file: its name, its lines (the same as standard output, each after its time)
// over whole install runs, and the rotation that keeps the last ten.
#include "installer/engine/install_run.h"
#include "installer/base/log.h"
#include "installer/app/log_file.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <regex>

#include <sys/stat.h>

namespace velmora {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

const sys_time<milliseconds> a_moment = sys_days{2026y / 12 / 18} + hours(20) + minutes(41) + seconds(5) + milliseconds(7);

TEST(LogFileName, IsTheStartInUtcToTheMillisecond)
{
    EXPECT_EQ(log_file_name(a_moment), "installer-20261218-204105-007.log");
    EXPECT_EQ(log_time_text(a_moment), "2026-12-18T20:41:05.007Z");
}

TEST(LogFile, IsNewPrivateAndNamedByItsStart)
{
    test::TempDir root;
    const fs::path folder = root / "state" / "velmora" / "logs";
    const LogFile first = LogFile::open_new(folder, a_moment);
    ASSERT_TRUE(first.is_open()) << first.reason();
    EXPECT_EQ(first.path(), folder / "installer-20261218-204105-007.log");
    struct stat info {};
    ASSERT_EQ(::stat(first.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second installer started in the same millisecond writes a file of its own.
    const LogFile second = LogFile::open_new(folder, a_moment);
    ASSERT_TRUE(second.is_open()) << second.reason();
    EXPECT_EQ(second.path(), folder / "installer-20261218-204105-007-2.log");
}

TEST(LogFile, SaysWhyWhenItCannotBeMade)
{
    test::TempDir root;
    test::write_file(root / "logs", "a file where the folder should be");
    const LogFile file = LogFile::open_new(root / "logs", a_moment);
    EXPECT_FALSE(file.is_open());
    EXPECT_NE(file.reason().find(render(root / "logs")), std::string::npos) << file.reason();
}

TEST(LogFile, KeepsTheLastTenRunsAndNothingElseIsTouched)
{
    test::TempDir root;
    const fs::path folder = root / "logs";
    for (int day = 1; day <= 12; ++day)
        test::write_file(folder / log_file_name(sys_days{2026y / 11 / day}), "old run\n");
    test::write_file(folder / "notes.txt", "the player's own");
    test::write_file(folder / "installer-draft.log", "not a run log");
    const LogFile file = LogFile::open_new(folder, a_moment);
    ASSERT_TRUE(file.is_open()) << file.reason();
    const std::vector<fs::path> kept = test::run_logs(folder);
    std::vector<std::string> names;
    for (const fs::path& path : kept)
        names.push_back(path.filename().string());
    std::vector<std::string> expected;
    for (int day = 4; day <= 12; ++day)
        expected.push_back(log_file_name(sys_days{2026y / 11 / day}));
    expected.insert(expected.begin(), "installer-draft.log");
    expected.push_back(file.path().filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

// A whole run with the log file as start-up sets it: standard output and the file hold the
// same lines, the file's each after its time.
struct RunCase {
    friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string kind;
    std::string last_line;
};

class RunLog : public test::InstallTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunLog, HoldsTheSameLinesAsStandardOutputWithTimes)
{
    const RunCase& c = GetParam();
    install_matching_runtime();
    publish_runtime("the runtime in the folder answers: no archive is fetched");
    if (c.kind == "success") {
        publish_manifest({{"a.jar", entry("a.jar", "a bytes")}});
    } else if (c.kind == "failed file") {
        Json broken = entry("b.jar", "b bytes");
        broken["sha256"] = test::sha256_of("other bytes");
        publish_manifest({{"a.jar", entry("a.jar", "a bytes")}, {"b.jar", broken}});
    } else {
        publish("manifest.json", "this is not JSON");
    }
    test::TempDir logs;
    LogFile file = LogFile::open_new(logs.path(), system_clock::now());
    ASSERT_TRUE(file.is_open()) << file.reason();
    std::vector<std::string> standard_output;
    {
        const LogCopy copy(file.stream());
        test::LogCapture capture;
        velmora::install(state(), [](const ProgressEvent&) {}, FinishingSteps{});
        standard_output = capture.lines();
    }
    std::fflush(file.stream());
    const std::vector<std::string> lines = test::file_lines(file.path());
    ASSERT_EQ(lines.size(), standard_output.size());
    const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [^ ].*)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], time)) << lines[i];
        EXPECT_EQ(test::without_time(lines[i]), "[DEBUG] " + standard_output[i]);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(test::without_time(lines.back()), "[DEBUG] " + c.last_line);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunLog,
                         ::testing::Values(RunCase{"success", "success", "Installation complete."},
                                           RunCase{"failed_file", "failed file", "Installation complete."},
                                           RunCase{"refused_release", "refused", "Failed to decode JSON from manifest."}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
