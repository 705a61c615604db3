#include "installer/log.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Log, WritesOneLinePerCallWithThePrefix)
{
    testing::internal::CaptureStdout();
    debug_print("OS: posix");
    debug_print("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG] OS: posix\n[DEBUG] \n");
}

struct ListCase {
    friend void PrintTo(const ListCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.rendered); }
    std::vector<std::string> items;
    std::string rendered;
};

class ListRendering : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListRendering, QuotesEachItem)
{
    EXPECT_EQ(render(GetParam().items), GetParam().rendered);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListRendering,
    ::testing::Values(ListCase{{}, "[]"}, ListCase{{"a"}, "['a']"}, ListCase{{"a.txt", "b/c.zip"}, "['a.txt', 'b/c.zip']"},
                      ListCase{{"it's"}, "['it\\'s']"}, ListCase{{"back\\slash"}, "['back\\\\slash']"},
                      ListCase{{"line\nbreak", std::string("nul\x01")}, "['line\\nbreak', 'nul\\x01']"},
                      ListCase{{"файл"}, "['файл']"}));

TEST(Log, ALineCannotDriveTheTerminalReadingIt)
{
    // A manifest key is server text; logged as it stands, ESC would retitle the terminal and a
    // line break would forge a log line of its own.
    const std::string key = "x\x1b]0;title\x07\n[DEBUG] forged";
    testing::internal::CaptureStdout();
    debug_print(key + " is missing. Will be downloaded.");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[DEBUG] x\\x1b]0;title\\x07\\n[DEBUG] forged is missing. Will be downloaded.\n");
}

TEST(Log, KeepsUtf8NamesAsTheyAre)
{
    testing::internal::CaptureStdout();
    debug_print("Downloaded to /home/пользователь/manuals/Руководство.txt");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[DEBUG] Downloaded to /home/пользователь/manuals/Руководство.txt\n");
}

TEST(Log, RendersAbsentValuesAsNone)
{
    EXPECT_EQ(render(std::optional<std::string>()), "None");
    EXPECT_EQ(render(std::optional<std::string>("x")), "x");
}

TEST(Log, RendersPathsInNativeForm)
{
    EXPECT_EQ(render(std::filesystem::path("/home/u") / ".local" / "share"), "/home/u/.local/share");
    EXPECT_EQ(render(std::filesystem::path(u8"/home/пользователь")), "/home/пользователь");
}

}  // namespace
}  // namespace velmora
