// Windows paths past 260 characters: the extended-length form the install folder's calls use.
#include "installer/platform/long_path.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ExtendedLengthPath, TakesDrivesAndSharesIntoTheLiteralForm)
{
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"C:\\Users\\Игрок\\AppData\\Local\\velmora", L"\\\\?\\C:\\Users\\Игрок\\AppData\\Local\\velmora"},
        {L"C:/Games/velmora", L"\\\\?\\C:\\Games\\velmora"},
        {L"d:\\", L"\\\\?\\d:\\"},
        {L"C:\\a\\.\\b\\..\\c\\", L"\\\\?\\C:\\a\\c"},
        {L"C:\\..\\..\\a", L"\\\\?\\C:\\a"},
        {L"C:\\a\\\\b", L"\\\\?\\C:\\a\\b"},
        {L"\\\\server\\share\\games\\velmora", L"\\\\?\\UNC\\server\\share\\games\\velmora"},
        {L"\\\\server\\share\\..\\..\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"//server/share/x", L"\\\\?\\UNC\\server\\share\\x"},
        // Already literal, a device, or not absolute: as given.
        {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        {L"relative\\path", L"relative\\path"},
        {L"C:relative", L"C:relative"},
        {L"\\rooted", L"\\rooted"},
        {L"\\\\server", L"\\\\server"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(extended_length_path(given), expected);
}

}  // namespace
}  // namespace velmora
