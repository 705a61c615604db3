#include "installer/app/arguments.h"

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
        ArgumentCase{{"--unattended", "--help"}, "cannot go with another mode"}));

TEST(Usage, NamesEveryOption)
{
    const std::string usage = usage_text();
    for (const char* option : {"--unattended", "--folder PATH", "--no-shortcuts", "--launch", "--json", "--help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace velmora
