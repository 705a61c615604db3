#include "installer/server_path.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct PathCase {
    friend void PrintTo(const PathCase& c, std::ostream* os)
    {
        *os << c.profile << " " << ::testing::PrintToString(c.name);
    }
    std::string profile;
    std::string name;
    std::optional<FolderPath> components;
};

class ServerPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ServerPath, ReadsNamesByTheProfilesRules)
{
    EXPECT_EQ(server_path(Profile{GetParam().profile}, GetParam().name), GetParam().components);
}

const std::optional<FolderPath> refused;

INSTANTIATE_TEST_SUITE_P(
    Names, ServerPath,
    ::testing::Values(
        // Both profiles.
        PathCase{"posix", "updater", FolderPath{"updater"}}, PathCase{"nt", "updater.exe", FolderPath{"updater.exe"}},
        PathCase{"posix", "bin/updater", FolderPath{"bin", "updater"}},
        PathCase{"posix", "./a//b/", FolderPath{"a", "b"}}, PathCase{"nt", "./a//b/", FolderPath{"a", "b"}},
        PathCase{"posix", "a/../b", refused}, PathCase{"nt", "a/../b", refused},
        PathCase{"posix", "../x", refused}, PathCase{"posix", "..", refused}, PathCase{"posix", "/etc/passwd", refused},
        PathCase{"nt", "/x", refused}, PathCase{"posix", "", refused}, PathCase{"posix", ".", refused},
        PathCase{"posix", "..data", FolderPath{"..data"}}, PathCase{"posix", std::string("a\0b", 3), refused},
        // Windows: both separators, no drives, no streams.
        PathCase{"nt", "\\windows\\x", refused}, PathCase{"nt", "C:\\x", refused}, PathCase{"nt", "c:x", refused},
        PathCase{"nt", "a\\..\\..\\x", refused}, PathCase{"nt", "sub\\x", FolderPath{"sub", "x"}},
        PathCase{"nt", "a/Z:escaped.txt", refused}, PathCase{"nt", "file.txt:stream", refused},
        // Linux: a backslash and a colon are ordinary characters.
        PathCase{"posix", "sub\\x", FolderPath{"sub\\x"}}, PathCase{"posix", "\\windows\\x", FolderPath{"\\windows\\x"}},
        PathCase{"posix", "C:\\x", FolderPath{"C:\\x"}}, PathCase{"posix", "C:/x", FolderPath{"C:", "x"}},
        PathCase{"posix", "a\\..\\..\\x", FolderPath{"a\\..\\..\\x"}}));

}  // namespace
}  // namespace velmora
