#include "installer/engine/verification.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

using test::TempDir;

TEST(ComputeSha256, MatchesAOneShotDigestAroundBlockBoundaries)
{
    TempDir dir;
    for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 128u * 1024u, 128u * 1024u + 1u, 300000u}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 131 + 7) % 251);
        test::write_file(dir / "f", content);
        EXPECT_EQ(compute_sha256(dir / "f"), test::sha256_of(content)) << size;
    }
    EXPECT_EQ(test::sha256_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ComputeSha256, GivesNoValueWhenNothingIsThere)
{
    TempDir dir;
    EXPECT_FALSE(compute_sha256(dir / "missing"));
    EXPECT_FALSE(compute_sha256(dir / "no-folder" / "missing"));
}

struct StatusCase {
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::optional<std::string> file_content;
    std::string entry;  // JSON of the entry, or "" for no entry at all
    FileStatus status;
    std::string valid_line;
};

class ValidationStatus : public ::testing::TestWithParam<StatusCase> {};

const std::string content = "launcher";

TEST_P(ValidationStatus, FollowsTheTableAndLogsThreeLines)
{
    const StatusCase& c = GetParam();
    TempDir dir;
    if (c.file_content)
        test::write_file(dir / "lib" / "a.jar", *c.file_content);
    const Json manifest = c.entry.empty() ? Json::parse(R"({"linux": {"files": {}}})")
                                          : Json::parse(R"({"linux": {"files": {"lib/a.jar": )" + c.entry + "}}}");
    test::LogCapture log;
    EXPECT_EQ(validation_sha256(Profile{"posix"}, dir.path(), "lib/a.jar", manifest), c.status);
    const std::string file_line =
        c.file_content ? "File checksum: " + test::sha256_of(*c.file_content) : "File checksum: None";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Is " + (dir / "lib" / "a.jar").string() + " valid?", file_line,
                                                     "Valid checksum: " + c.valid_line}));
}

const std::string digest = test::sha256_of(content);
std::string upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidationStatus,
    ::testing::Values(
        StatusCase{"missing_with_digest", std::nullopt, R"({"sha256": ")" + digest + "\"}", FileStatus::missing, digest},
        StatusCase{"missing_without_digest", std::nullopt, "{}", FileStatus::up_to_date, "None"},
        StatusCase{"missing_with_null_digest", std::nullopt, R"({"sha256": null})", FileStatus::up_to_date, "None"},
        StatusCase{"missing_without_entry", std::nullopt, "", FileStatus::up_to_date, "None"},
        StatusCase{"present_without_digest", content, "{}", FileStatus::outdated, "None"},
        StatusCase{"present_with_null_digest", content, R"({"sha256": null})", FileStatus::outdated, "None"},
        StatusCase{"present_and_equal", content, R"({"sha256": ")" + digest + "\"}", FileStatus::up_to_date, digest},
        StatusCase{"present_and_different", "changed", R"({"sha256": ")" + digest + "\"}", FileStatus::outdated, digest},
        StatusCase{"upper_case_digest", content, R"({"sha256": ")" + upper(digest) + "\"}", FileStatus::outdated,
                   upper(digest)},
        StatusCase{"numeric_digest", content, R"({"sha256": 12345})", FileStatus::outdated, "12345"},
        StatusCase{"numeric_digest_missing_file", std::nullopt, R"({"sha256": 12345})", FileStatus::missing, "12345"}),
    [](const auto& info) { return info.param.name; });

TEST(ValidationUnreadable, AFolderAtThePathIsOutdated)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "a.jar");
    const Json manifest = Json::parse(R"({"linux": {"files": {"a.jar": {"sha256": "00"}}}})");
    test::LogCapture log;
    EXPECT_EQ(validation_sha256(Profile{"posix"}, dir.path(), "a.jar", manifest), FileStatus::outdated);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "File checksum: None");
    EXPECT_EQ(lines[3], "Cannot read " + (dir / "a.jar").string() + ": Is a directory");
}

TEST(ValidationUnreadable, AFileWhereAFolderShouldBeIsOutdated)
{
    TempDir dir;
    test::write_file(dir / "lib", "a plain file");
    const Json manifest = Json::parse(R"({"linux": {"files": {"lib/a.jar": {"sha256": "00"}}}})");
    test::LogCapture log;
    EXPECT_EQ(validation_sha256(Profile{"posix"}, dir.path(), "lib/a.jar", manifest), FileStatus::outdated);
    EXPECT_EQ(log.lines().back(), "Cannot read " + (dir / "lib" / "a.jar").string() + ": Not a directory");
}

TEST(ValidationUnreadable, AFileWithoutReadPermissionIsOutdated)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TempDir dir;
    test::write_file(dir / "a.jar", content);
    ::chmod((dir / "a.jar").c_str(), 0);
    const Json manifest = Json::parse(R"({"linux": {"files": {"a.jar": {"sha256": ")" + digest + "\"}}}}");
    test::LogCapture log;
    EXPECT_EQ(validation_sha256(Profile{"posix"}, dir.path(), "a.jar", manifest), FileStatus::outdated);
    EXPECT_EQ(log.lines().back(), "Cannot read " + (dir / "a.jar").string() + ": Permission denied");
}

TEST(ValidationStatus, IgnoresTimesAndPermissions)
{
    TempDir dir;
    test::write_file(dir / "a.jar", content);
    ::chmod((dir / "a.jar").c_str(), 0751);
    std::filesystem::last_write_time(dir / "a.jar", std::filesystem::file_time_type());
    const Json manifest = Json::parse(R"({"linux": {"files": {"a.jar": {"sha256": ")" + digest + "\"}}}}");
    test::LogCapture log;
    EXPECT_EQ(validation_sha256(Profile{"posix"}, dir.path(), "a.jar", manifest), FileStatus::up_to_date);
}

}  // namespace
}  // namespace velmora
