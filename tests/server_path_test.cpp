#include "installer/base/server_path.h"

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
        // The installer's private folder, in any case and by any way of naming it, is no one
        // else's: not a key's, not an archive member's.
        PathCase{"posix", ".velmora-installer/parts/x.part", refused}, PathCase{"posix", ".velmora-installer", refused},
        PathCase{"posix", "./.velmora-installer/release", refused}, PathCase{"nt", ".VELMORA-Installer\\links", refused},
        PathCase{"posix", ".Velmora-Installer/x", refused}, PathCase{"nt", "VELMOR~1\\release", refused},
        PathCase{"nt", "ve1a2b~1/x", refused},
        // Case-folding folders fold more than ASCII: the long s, the "st"
        // ligatures, the dotless i (NTFS), and ignorable code points that Linux drops.
        PathCase{"posix", ".velmora-in\xC5\xBFtaller/release", refused},
        PathCase{"nt", ".velmora-in\xC5\xBFtaller\\release", refused},
        PathCase{"posix", ".velmora-in\xEF\xAC\x86" "aller/release", refused},
        PathCase{"posix", ".velmora-in\xEF\xAC\x85" "aller/release", refused},
        PathCase{"nt", ".velmora-\xC4\xB1nstaller\\release", refused},
        PathCase{"posix", ".vel\xE2\x80\x8Bmora-installer/release", refused},
        PathCase{"posix", ".velmora-installer\xEF\xB8\x8F/release", refused},
        PathCase{"posix", "\xEF\xBB\xBF.velmora-installer/release", refused},
        // Letters that only look alike stay other names (Cyrillic "а", a dotted "İ").
        PathCase{"posix", ".velmor\xD0\xB0-installer", FolderPath{".velmor\xD0\xB0-installer"}},
        PathCase{"posix", ".velmora-\xC4\xB0nstaller", FolderPath{".velmora-\xC4\xB0nstaller"}},
        PathCase{"posix", "sub/.velmora-installer", FolderPath{"sub", ".velmora-installer"}},
        PathCase{"posix", ".velmora-installer2", FolderPath{".velmora-installer2"}},
        PathCase{"posix", "VELMOR~1/x", FolderPath{"VELMOR~1", "x"}}, PathCase{"nt", "sub/VELMOR~1", FolderPath{"sub", "VELMOR~1"}},
        PathCase{"nt", "notes~1.0-final.txt", FolderPath{"notes~1.0-final.txt"}},
        // Linux: a backslash and a colon are ordinary characters.
        PathCase{"posix", "sub\\x", FolderPath{"sub\\x"}}, PathCase{"posix", "\\windows\\x", FolderPath{"\\windows\\x"}},
        PathCase{"posix", "C:\\x", FolderPath{"C:\\x"}}, PathCase{"posix", "C:/x", FolderPath{"C:", "x"}},
        PathCase{"posix", "a\\..\\..\\x", FolderPath{"a\\..\\..\\x"}},
        // A NUL byte would end the name early for the system: "..\0/x" would open "../x".
        PathCase{"posix", std::string("..\0/..\0/.bashrc", 15), refused},
        PathCase{"nt", std::string("..\0\\.bashrc", 11), refused}, PathCase{"posix", std::string("a/b\0", 4), refused},
        // Windows: device names in any folder, with or without an extension, and names
        // that Windows shortens (trailing dots and spaces) or cannot carry.
        PathCase{"nt", "CON", refused}, PathCase{"nt", "sub/nul.txt", refused}, PathCase{"nt", "Aux", refused},
        PathCase{"nt", "com1", refused}, PathCase{"nt", "LPT9.log", refused}, PathCase{"nt", "prn .txt", refused},
        PathCase{"nt", "COM\xC2\xB9", refused}, PathCase{"nt", "conin$", refused}, PathCase{"nt", "CONOUT$", refused},
        PathCase{"nt", "a./b", refused}, PathCase{"nt", "b ", refused}, PathCase{"nt", "a...", refused},
        PathCase{"nt", "x<y", refused}, PathCase{"nt", "x\"y", refused}, PathCase{"nt", "x|y", refused},
        PathCase{"nt", "x?", refused}, PathCase{"nt", "x*", refused}, PathCase{"nt", "x\ty", refused},
        PathCase{"nt", "bad\xC3(", refused}, PathCase{"nt", "\xED\xA0\x80", refused},
        PathCase{"nt", "CONSOLE", FolderPath{"CONSOLE"}}, PathCase{"nt", "com10", FolderPath{"com10"}},
        PathCase{"nt", "nul_", FolderPath{"nul_"}}, PathCase{"nt", ".config", FolderPath{".config"}},
        PathCase{"nt", "\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0.txt", FolderPath{"\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0.txt"}},
        // The same names are ordinary on Linux.
        PathCase{"posix", "CON", FolderPath{"CON"}}, PathCase{"posix", "a./b ", FolderPath{"a.", "b "}},
        PathCase{"posix", "x|y*", FolderPath{"x|y*"}}));

}  // namespace
}  // namespace velmora
