#include "installer/base/log.h"
#include "installer/base/log_flusher.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace velmora {
namespace {

TEST(Log, WritesOneLinePerCallWithThePrefix)
{
    testing::internal::CaptureStdout();
    debug_print("OS: posix");
    debug_print("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG] OS: posix\n[DEBUG] \n");
}

// Reads from `fd` until `wanted` bytes arrived or the deadline passed.
std::string read_until(int fd, std::size_t wanted, std::chrono::steady_clock::time_point deadline)
{
    std::string got;
    char buffer[4096];
    while (got.size() < wanted) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(count));
    }
    return got;
}

// The installer's log is read live (a terminal, a script waiting for a line): lines written
// without a flush of their own must still reach the reader, whole and in order, while the
// flusher lives, and whatever is left when it ends.
TEST(LogFlusher, LinesReachALiveReaderWithoutAFlushOfTheirOwn)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(::fdopen(ends[1], "w"), &std::fclose);
    ASSERT_TRUE(stream);
    const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(20); };
    {
        LogFlusher flusher(stream.get());
        const std::string first = "[DEBUG] Download path: /home/player/.local/share/velmora\n";
        const std::string second = "[DEBUG] Downloading...\n";
        std::fwrite(first.data(), 1, first.size(), stream.get());
        std::fwrite(second.data(), 1, second.size(), stream.get());
        // Far less than the buffer holds: only the flusher can have sent them.
        EXPECT_EQ(read_until(ends[0], first.size() + second.size(), deadline()), first + second);
        const std::string last = "[DEBUG] Installation complete.\n";
        std::fwrite(last.data(), 1, last.size(), stream.get());
        EXPECT_EQ(read_until(ends[0], last.size(), deadline()), last);
    }
    const std::string after = "[DEBUG] after\n";
    std::fwrite(after.data(), 1, after.size(), stream.get());
    stream.reset();  // closes the writing end: the reader meets the end of the stream
    EXPECT_EQ(read_until(ends[0], 1 << 20, deadline()), after);
    ::close(ends[0]);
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
