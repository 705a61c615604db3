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
