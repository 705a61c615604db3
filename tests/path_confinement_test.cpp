#include "installer/engine/path_confinement.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct ConfinementCase {
    friend void PrintTo(const ConfinementCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }
    std::string name;
    std::optional<std::string> confined;
};

class Confinement : public ::testing::TestWithParam<ConfinementCase> {};

TEST_P(Confinement, KeepsNamesInsideTheInstallFolder)
{
    const auto result = confined_relative_path(GetParam().name);
    if (GetParam().confined)
        EXPECT_EQ(result, std::filesystem::path(*GetParam().confined));
    else
        EXPECT_FALSE(result) << result->string();
}

INSTANTIATE_TEST_SUITE_P(
    Names, Confinement,
    ::testing::Values(ConfinementCase{"updater", "updater"}, ConfinementCase{"bin/updater", "bin/updater"},
                      ConfinementCase{"./a//b/", "a/b"}, ConfinementCase{"a/../b", std::nullopt},
                      ConfinementCase{"../x", std::nullopt}, ConfinementCase{"..", std::nullopt},
                      ConfinementCase{"/etc/passwd", std::nullopt}, ConfinementCase{"\\windows\\x", std::nullopt},
                      ConfinementCase{"C:\\x", std::nullopt}, ConfinementCase{"c:x", std::nullopt},
                      ConfinementCase{"a\\..\\..\\x", std::nullopt}, ConfinementCase{"", std::nullopt},
                      ConfinementCase{".", std::nullopt}, ConfinementCase{"..data", "..data"},
                      ConfinementCase{std::string("a\0b", 3), std::nullopt}));

}  // namespace
}  // namespace velmora
