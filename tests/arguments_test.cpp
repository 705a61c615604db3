#include "installer/app/arguments.h"
#include "installer/app/uninstall_mode.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Mode = Arguments::Mode;

struct ArgumentCase {
    friend void PrintTo(const ArgumentCase& c, std::ostream* os)
    {
        for (const auto& a : c.arguments)
            *os << a << ' ';
    }
    std::vector<std::string> arguments;
    /// Empty when the arguments read; else a part of the problem told.
    std::string problem;
    Mode mode = Mode::window;
    std::optional<std::filesystem::path> folder;
    bool shortcuts = true;
    bool launch = false;
    bool json = false;
};

class ParseArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ParseArguments, ReadsTheTable)
{
    const ArgumentCase& c = GetParam();
    const ParsedArguments parsed = parse_arguments(c.arguments);
    if (!c.problem.empty()) {
        EXPECT_FALSE(parsed.arguments);
        EXPECT_NE(parsed.problem.find(c.problem), std::string::npos) << parsed.problem;
        return;
    }
    ASSERT_TRUE(parsed.arguments) << parsed.problem;
    EXPECT_EQ(parsed.arguments->mode, c.mode);
    EXPECT_EQ(parsed.arguments->folder, c.folder);
    EXPECT_EQ(parsed.arguments->shortcuts, c.shortcuts);
    EXPECT_EQ(parsed.arguments->launch, c.launch);
    EXPECT_EQ(parsed.arguments->json, c.json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseArguments,
    ::testing::Values(
        ArgumentCase{{}},
        ArgumentCase{{"--unattended"}, "", Mode::unattended},
        ArgumentCase{{"--unattended", "--folder", "/srv/games/velmora", "--no-shortcuts", "--launch", "--json"}, "",
                     Mode::unattended, "/srv/games/velmora", false, true, true},
        ArgumentCase{{"--json", "--folder=Игры/velmora", "--unattended"}, "", Mode::unattended,
                     std::filesystem::path(u8"Игры/velmora"), true, false, true},
        ArgumentCase{{"--help"}, "", Mode::help},
        ArgumentCase{{"--unattended", "--silent"}, "unknown argument: --silent"},
        ArgumentCase{{"-platform", "offscreen"}, "unknown argument: -platform"},
        ArgumentCase{{"install"}, "unknown argument: install"},
        ArgumentCase{{"--folder", "/x"}, "--folder goes only with --unattended"},
        ArgumentCase{{"--json"}, "--json goes only with --unattended"},
        ArgumentCase{{"--unattended", "--folder"}, "--folder needs a PATH"},
        ArgumentCase{{"--unattended", "--folder="}, "--folder needs a PATH"},
        ArgumentCase{{"--unattended", "--json=yes"}, "--json takes no value"},
        ArgumentCase{{"--unattended", "--unattended"}, "given twice: --unattended"},
        ArgumentCase{{"--unattended", "--help"}, "cannot go with another mode"},
        ArgumentCase{{"--uninstall"}, "", Mode::uninstall},
        ArgumentCase{{"--uninstall", "/srv/games/velmora"}, "", Mode::uninstall, "/srv/games/velmora"},
        ArgumentCase{{"--uninstall=/srv/games/velmora", "--quiet"}, "", Mode::uninstall, "/srv/games/velmora"},
        ArgumentCase{{"--uninstall", "--quiet"}, "", Mode::uninstall},
        ArgumentCase{{"--uninstall", "--unattended"}, "cannot go with another mode"},
        ArgumentCase{{"--quiet"}, "--quiet goes only with --uninstall"},
        ArgumentCase{{"--uninstall", "--folder", "/x"}, "--folder goes only with --unattended"},
        ArgumentCase{{"--uninstall", "a", "b"}, "unknown argument: b"},
        // An empty value is a script's unset variable: never the default folder.
        ArgumentCase{{"--uninstall", ""}, "--uninstall needs a FOLDER"},
        ArgumentCase{{"--uninstall="}, "--uninstall needs a FOLDER"},
        ArgumentCase{{"--uninstall", "", "--quiet", "--player-files"}, "--uninstall needs a FOLDER"},
        ArgumentCase{{"--unattended", "--folder", ""}, "--folder needs a PATH"}));

TEST(UninstallArguments, QuietAndPlayerFilesAreRead)
{
    const ParsedArguments parsed = parse_arguments({"--uninstall", "--quiet", "--player-files"});
    ASSERT_TRUE(parsed.arguments) << parsed.problem;
    EXPECT_TRUE(parsed.arguments->quiet);
    EXPECT_TRUE(parsed.arguments->player_files);
    EXPECT_EQ(parsed.arguments->folder, std::nullopt);
    const ParsedArguments window = parse_arguments({"--uninstall"});
    ASSERT_TRUE(window.arguments);
    EXPECT_FALSE(window.arguments->quiet);
    EXPECT_FALSE(window.arguments->player_files);
}

TEST(Usage, NamesEveryOption)
{
    const std::string usage = usage_text();
    for (const char* option : {"--unattended", "--folder PATH", "--no-shortcuts", "--launch", "--json", "--help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(RemovalFolder, IsTheNamedFolderElseTheOneTheCopyStandsInElseTheDefault)
{
    State state;
    state.download_path = "/home/player/.local/share/velmora";
    Arguments arguments;
    arguments.mode = Mode::uninstall;
    EXPECT_EQ(removal_folder(arguments, state, std::nullopt), state.download_path);
    EXPECT_EQ(removal_folder(arguments, state, std::filesystem::path("/tmp/velmora-installer")), state.download_path);
    EXPECT_EQ(removal_folder(arguments, state, std::filesystem::path("/games/velmora/.velmora-installer/velmora-installer")),
              std::filesystem::path("/games/velmora"));
    arguments.folder = "/srv/velmora";
    EXPECT_EQ(removal_folder(arguments, state, std::filesystem::path("/games/velmora/.velmora-installer/velmora-installer")),
              std::filesystem::path("/srv/velmora"));
}

TEST(RemovalFolder, OnWindowsTheCopyInsideTheFolderHandsTheRemovalOn)
{
    const std::filesystem::path copy = "/games/velmora/.velmora-installer/velmora-installer.exe";
    EXPECT_TRUE(removal_runs_elsewhere(Profile{"nt"}, copy, "/games/velmora"));
    EXPECT_TRUE(removal_runs_elsewhere(Profile{"nt"}, copy, "/Games/Velmora/"));
    EXPECT_FALSE(removal_runs_elsewhere(Profile{"nt"}, std::filesystem::path("/tmp/velmora-uninstall-7.exe"), "/games/velmora"));
    EXPECT_FALSE(removal_runs_elsewhere(Profile{"nt"}, copy, "/games/velmora/.velmora-installer/velmora-installer.exe"));
    EXPECT_FALSE(removal_runs_elsewhere(Profile{"nt"}, copy, "/games/velmo"));
    EXPECT_FALSE(removal_runs_elsewhere(Profile{"nt"}, std::nullopt, "/games/velmora"));
    // A copy already handed on never hands on again, even from a temporary folder that lies
    // inside the install folder (a player who installed into their profile).
    EXPECT_FALSE(removal_runs_elsewhere(Profile{"nt"},
                                        std::filesystem::path("/users/p/AppData/Local/Temp/velmora-uninstall-x/velmora-installer.exe"),
                                        "/users/p"));
    // Elsewhere a running program is removed like any file.
    EXPECT_FALSE(removal_runs_elsewhere(Profile{"posix"}, copy, "/games/velmora"));
}

}  // namespace
}  // namespace velmora
