#include "installer/base/log.h"
#include "installer/base/profile.h"
#include "installer/app/start_sequence.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct ProfileCase {
    friend void PrintTo(const ProfileCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.version); }
    std::string version;
    std::string download_path;
    std::optional<std::string> updater;
    std::optional<std::string> section;
    std::string updater_section;
    std::string runtime;
    std::string archive_key;
};

class Profiles : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(Profiles, SettleTheirDefaultsAndRules)
{
    const ProfileCase& c = GetParam();
    const Profile profile{c.version};
    EXPECT_EQ(default_download_path(profile, "/home/u"), std::filesystem::path(c.download_path));
    EXPECT_EQ(default_updater(profile), c.updater);
    EXPECT_EQ(manifest_section(profile), c.section);
    EXPECT_EQ(updater_section(profile), c.updater_section);
    EXPECT_EQ(runtime_location(profile, "/i"), std::filesystem::path(c.runtime));
    EXPECT_EQ(runtime_archive_key(profile), c.archive_key);
}

INSTANTIATE_TEST_SUITE_P(
    AllProfiles, Profiles,
    ::testing::Values(
        ProfileCase{"posix", "/home/u/.local/share/velmora", "updater", "linux", "linux",
                    "/i/jdk-21.0.8-full/bin/java", "jdk21-linux-amd64.tar.gz"},
        ProfileCase{"nt", "/home/u/AppData/Local/velmora", "updater.exe", "windows", "windows",
                    "/i/jdk-21.0.8-full/bin/java.exe", "jdk21-windows-amd64.zip"},
        ProfileCase{"java", "/home/u/velmora", std::nullopt, std::nullopt, "linux", "/i/jdk-21.0.8-full/bin/java",
                    "jdk21-linux-amd64.tar.gz"}));

TEST(StartSequence, LogsTheProfileFirstAndTakesTheDefaults)
{
    test::LogCapture log;
    const State state = start_sequence(Profile{"posix"}, ServerSettings{"example.invalid", 443, nullptr}, "/home/u");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"OS: posix"});
    EXPECT_EQ(state.download_path, std::filesystem::path("/home/u/.local/share/velmora"));
    EXPECT_EQ(state.updater, "updater");
    EXPECT_EQ(state.server.host, "example.invalid");
    EXPECT_TRUE(state.add_desktop);
    EXPECT_TRUE(state.add_start_menu);
}

TEST(StartSequence, WithoutAHomeFolderUsesTheWorkingFolderAndSaysSo)
{
    test::LogCapture log;
    const State state = start_sequence(Profile{"posix"}, ServerSettings{}, std::nullopt);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "OS: posix");
    EXPECT_EQ(state.download_path, std::filesystem::current_path() / ".local" / "share" / "velmora");
}

TEST(Profile, TheBuildIsPosixHere)
{
    EXPECT_EQ(Profile::current().version, "posix");
}

TEST(ServerSettings, AddressesNameThePortOnlyWhenItIsNot443)
{
    EXPECT_EQ((ServerSettings{"dist.example", 443, nullptr}.address_of("manifest.json")),
              "https://dist.example/manifest.json");
    EXPECT_EQ((ServerSettings{"localhost", 8443, nullptr}.address_of("java.json")), "https://localhost:8443/java.json");
    EXPECT_EQ((ServerSettings{"::1", 8443, nullptr}.address_of("java.json")), "https://[::1]:8443/java.json");
}

}  // namespace
}  // namespace velmora
