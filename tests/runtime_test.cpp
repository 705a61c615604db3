#include "installer/engine/runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/server_fixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

namespace velmora {
namespace {

using test::TempDir;

const std::string version_line = R"(openjdk version "21.0.8" 2025-07-15 LTS)";

// A stand-in runtime: a shell script with the given body, executable.
std::filesystem::path stand_in(const TempDir& dir, const std::string& body, int mode = 0755)
{
    const auto path = dir / "jdk-21.0.8-full" / "bin" / "java";
    test::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
    return path;
}

struct RuntimeCase {
    friend void PrintTo(const RuntimeCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string script;
    std::string expected_line;
};

class ClientJava : public ::testing::TestWithParam<RuntimeCase> {};

long peak_kib()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_P(ClientJava, TakesTheFirstLineOfTheErrorStream)
{
    TempDir dir;
    const auto java = stand_in(dir, GetParam().script);
    test::LogCapture log;
    const long peak_before = peak_kib();
    const InstalledRuntime installed = client_java(java, std::chrono::seconds(30));
    // 300 MB went through the pipes; what stays is a few blocks.
    EXPECT_LT(peak_kib() - peak_before, 64 * 1024);
    ASSERT_TRUE(std::holds_alternative<std::string>(installed));
    EXPECT_EQ(std::get<std::string>(installed), GetParam().expected_line);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Installed Launcher Java version: " + GetParam().expected_line});
}

INSTANTIATE_TEST_SUITE_P(
    Runtimes, ClientJava,
    ::testing::Values(
        RuntimeCase{"matching", "echo '" + version_line + "' >&2; echo 'OpenJDK Runtime' >&2", version_line},
        RuntimeCase{"crlf", "printf '%s\\r\\nnext\\r\\n' '" + version_line + "' >&2", version_line},
        RuntimeCase{"lone_cr", "printf 'first\\rsecond' >&2", "first"},
        RuntimeCase{"notice_first", "echo 'NOTE: something' >&2; echo '" + version_line + "' >&2", "NOTE: something"},
        RuntimeCase{"stdout_ignored", "echo 'on stdout'; echo '" + version_line + "' >&2", version_line},
        RuntimeCase{"failing_exit", "echo '" + version_line + "' >&2; exit 3", version_line},
        RuntimeCase{"empty", "exit 0", ""},
        RuntimeCase{"argument", "echo \"args=$# $1\" >&2", "args=1 -version"},
        RuntimeCase{"invalid_bytes", "printf 'ver\\377sion\\n' >&2", "ver\xEF\xBF\xBDsion"},
        // Floods of either stream are read and dropped, never kept whole.
        RuntimeCase{"floods_the_error_stream", "echo '" + version_line + "' >&2; head -c 300000000 /dev/zero >&2",
                    version_line},
        RuntimeCase{"floods_standard_output", "head -c 300000000 /dev/zero; echo '" + version_line + "' >&2",
                    version_line},
        RuntimeCase{"one_long_line", "head -c 300000000 /dev/zero | tr '\\0' x >&2", std::string(64 * 1024, 'x')}),
    [](const auto& info) { return info.param.name; });

TEST(ClientJavaEnvironment, NoticeVariablesDoNotReachTheRuntime)
{
    TempDir dir;
    // Behaves like a real runtime: the variable makes it print a notice first.
    const auto java = stand_in(dir, "[ -n \"$JAVA_TOOL_OPTIONS$_JAVA_OPTIONS$JDK_JAVA_OPTIONS\" ] && "
                                    "echo \"Picked up JAVA_TOOL_OPTIONS: $JAVA_TOOL_OPTIONS\" >&2\n"
                                    "echo \"$VELMORA_TEST_KEPT\" >&2");
    ::setenv("JAVA_TOOL_OPTIONS", "-Xmx1g", 1);
    ::setenv("_JAVA_OPTIONS", "-Xms1m", 1);
    ::setenv("VELMORA_TEST_KEPT", version_line.c_str(), 1);
    test::LogCapture log;
    const InstalledRuntime installed = client_java(java);
    ::unsetenv("JAVA_TOOL_OPTIONS");
    ::unsetenv("_JAVA_OPTIONS");
    ::unsetenv("VELMORA_TEST_KEPT");
    EXPECT_TRUE(runtime_matches(Json(version_line), installed));
}

TEST(ClientJavaAbsent, NoRuntimeGivesTheMarker)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "folder");
    test::write_file(dir / "plain", "not a program");
    const std::vector<std::filesystem::path> absent_runtimes = {
        dir / "jdk-21.0.8-full" / "bin" / "java",  // nothing there
        dir / "folder",                            // a folder
        dir / "plain",                             // not executable
    };
    for (const auto& java : absent_runtimes) {
        test::LogCapture log;
        const InstalledRuntime installed = client_java(java);
        EXPECT_TRUE(std::holds_alternative<AbsentRuntime>(installed)) << java;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Installed Launcher Java version: None"});
        EXPECT_FALSE(runtime_matches(Json(""), installed));
        EXPECT_FALSE(runtime_matches(std::nullopt, installed));
    }
}

TEST(ClientJavaAbsent, ARuntimeThatHangsIsKilledAtTheLimit)
{
    TempDir dir;
    const auto java = stand_in(dir, "echo '" + version_line + "' >&2; exec sleep 30");
    test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const InstalledRuntime installed = client_java(java);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(std::holds_alternative<AbsentRuntime>(installed));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Installed Launcher Java version: None"});
}

TEST(RuntimeMatches, OnlyEqualTextsMatch)
{
    EXPECT_TRUE(runtime_matches(Json("v"), InstalledRuntime("v")));
    EXPECT_TRUE(runtime_matches(Json(""), InstalledRuntime("")));
    EXPECT_FALSE(runtime_matches(Json("V"), InstalledRuntime("v")));
    EXPECT_FALSE(runtime_matches(Json("v\n"), InstalledRuntime("v")));
    EXPECT_FALSE(runtime_matches(Json(21), InstalledRuntime("21")));
    EXPECT_FALSE(runtime_matches(std::nullopt, InstalledRuntime("")));
}

struct JavaDocumentCase {
    friend void PrintTo(const JavaDocumentCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string document;
    std::optional<Json> required;
    std::vector<std::string> log;
};

class ValidJava : public test::ServerTest, public ::testing::WithParamInterface<JavaDocumentCase> {};

TEST_P(ValidJava, ReadsTheRequiredVersion)
{
    publish("java.json", GetParam().document);
    test::LogCapture log;
    EXPECT_EQ(valid_java(settings()), GetParam().required);
    EXPECT_EQ(log.lines(), GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ValidJava,
    ::testing::Values(
        JavaDocumentCase{"text", R"({"version": "v21"})", Json("v21"), {"Valid Java version: v21"}},
        JavaDocumentCase{"number", R"({"version": 21})", Json(21), {"Valid Java version: 21"}},
        JavaDocumentCase{"null", R"({"version": null})", std::nullopt, {"Valid Java version: None"}},
        JavaDocumentCase{"missing", R"({"linux": {}})", std::nullopt, {}},
        JavaDocumentCase{"not_an_object", R"(["v21"])", std::nullopt, {}},
        JavaDocumentCase{"not_json", "<html>", std::nullopt, {"Failed to decode JSON from manifest."}}),
    [](const auto& info) { return info.param.name; });

TEST(ValidJavaUnreachable, LogsTheConnectionFailure)
{
    test::LogCapture log;
    const ServerSettings unreachable{"127.0.0.1", static_cast<std::uint16_t>(test::closed_port()), test::test_trust()};
    EXPECT_EQ(valid_java(unreachable), std::nullopt);
    // A refused connection is tried again first; only the last attempt's failure is reported.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "Failed to connect to the server.");
}

class RuntimeDecision : public test::ServerTest {};

TEST_F(RuntimeDecision, AsksTheServerThenTheRuntimeEvenWithoutAnAnswer)
{
    const State s = [&] {
        State st = state();
        st.server.port = static_cast<std::uint16_t>(test::closed_port());
        return st;
    }();
    test::LogCapture log;
    EXPECT_TRUE(runtime_needs_fetch(s));
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ((std::vector<std::string>(lines.end() - 2, lines.end())),
              (std::vector<std::string>{"Failed to connect to the server.", "Installed Launcher Java version: None"}));
}

TEST_F(RuntimeDecision, AMatchingRuntimeIsKept)
{
    publish("java.json", Json{{"version", version_line}}.dump());
    TempDir unused;
    const auto java = runtime_location(Profile{"posix"}, install);
    test::write_file(java, "#!/bin/sh\necho '" + version_line + "' >&2\n");
    ::chmod(java.c_str(), 0755);
    test::LogCapture log;
    EXPECT_FALSE(runtime_needs_fetch(state()));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Valid Java version: " + version_line,
                                                     "Installed Launcher Java version: " + version_line}));
}

}  // namespace
}  // namespace velmora
