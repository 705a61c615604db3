// The installer program run unattended, as a publisher's CI or an administrator runs it: the
// real program against a development server on loopback, each exit status, --json parsed
// line by line, the log file, and Ctrl-C or a termination request in the middle of a download.
#include "tests/support/install_fixture.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
#include <sys/stat.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

class Unattended : public test::InstallTest {
protected:
    // A player's home with a desktop, where the shortcut step puts its copy of the entry.
    Unattended() { fs::create_directories(home.path() / "Desktop"); }

    // Replaces the fixture's server by one that sends `bytes_per_second` at most.
    void serve_slowly(std::size_t bytes_per_second)
    {
        dev::DevServerOptions options;
        options.root = release.path();
        options.certificate = test::pki("server.pem");
        options.private_key = test::pki("server.key");
        options.bytes_per_second = bytes_per_second;
        server = std::make_unique<dev::DevServer>(options);
    }

    std::unique_ptr<test::Program> start(Strings arguments, int port = 0)
    {
        arguments.insert(arguments.begin(), VELMORA_LOOPBACK_INSTALLER);
        const fs::path output = outputs / std::to_string(++runs);
        fs::create_directories(output);
        return std::make_unique<test::Program>(
            arguments,
            std::map<std::string, std::string>{{"HOME", home.path().string()},
                                               {"VELMORA_LOOPBACK_PORT", std::to_string(port ? port : server->port())},
                                               {"XDG_STATE_HOME", ""},
                                               {"XDG_DATA_HOME", ""},
                                               {"XDG_CONFIG_HOME", ""},
                                               {"QT_QPA_PLATFORM", "offscreen"}},
            output);
    }

    // Runs to the end and gives the exit status.
    int run(Strings arguments, int port = 0)
    {
        last = start(std::move(arguments), port);
        const std::optional<int> status = last->wait();
        EXPECT_TRUE(status) << "the installer did not end";
        return status.value_or(-1);
    }

    fs::path logs() const { return home.path() / ".local" / "state" / "velmora" / "logs"; }

    // The newest run log's lines without their times.
    Strings newest_log() const
    {
        const auto files = test::run_logs(logs());
        Strings lines;
        if (files.empty())
            return lines;
        for (const std::string& line : test::file_lines(files.back()))
            lines.push_back(test::without_time(line));
        return lines;
    }

    Strings folder_arguments() const { return {"--unattended", "--folder", install.string()}; }

    test::TempDir home;
    test::TempDir outputs;
    std::unique_ptr<test::Program> last;
    int runs = 0;
};

const Strings first_run_events = {"total_files 3", "checking 1 launcher.jar", "checking 2 assets/icon.png",
                                  "checking 3 updater", "total_downloads 4", "downloading 1 launcher.jar",
                                  "downloading 2 assets/icon.png", "downloading 3 updater",
                                  "downloading 4 jdk21-linux-amd64.tar.gz", "complete Update completed"};

// Every line is one JSON object; the events (log lines and transfers apart) as the window
// would have received them, the log lines those of the log file, the result last.
struct JsonRun {
    Strings events;
    Strings log;
    Json result;
    int transfers = 0;
};

JsonRun read_json(const Strings& lines)
{
    JsonRun run;
    std::string downloading;
    for (const std::string& line : lines) {
        const Json object = Json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << line;
        if (!object.is_object())
            continue;
        const std::string event = object.value("event", "");
        EXPECT_FALSE(run.result.is_object()) << "a line after the result: " << line;
        if (event == "log") {
            run.log.push_back("[DEBUG] " + object.at("message").get<std::string>());
        } else if (event == "transfer") {
            ++run.transfers;
            EXPECT_EQ(std::to_string(object.at("position").get<int>()) + " " + object.at("key").get<std::string>(),
                      downloading);
            if (object.at("total").is_number()) {
                EXPECT_LE(object.at("received").get<std::uint64_t>(), object.at("total").get<std::uint64_t>());
            }
        } else if (event == "result") {
            run.result = object;
        } else if (event == "total_files" || event == "total_downloads") {
            run.events.push_back(event + " " + std::to_string(object.at("count").get<int>()));
        } else if (event == "checking" || event == "downloading") {
            const std::string where =
                std::to_string(object.at("position").get<int>()) + " " + object.at("key").get<std::string>();
            run.events.push_back(event + " " + where);
            if (event == "downloading")
                downloading = where;
        } else if (event == "complete" || event == "error") {
            run.events.push_back(event + " " + object.at("message").get<std::string>());
        } else {
            ADD_FAILURE() << "an unknown event: " << line;
        }
    }
    return run;
}

TEST_F(Unattended, InstallsWithJsonLinesThenFindsNothingToDo)
{
    publish_whole_release();
    ASSERT_EQ(run({"--unattended", "--json", "--folder", install.string()}), 0) << last->err();
    JsonRun first = read_json(last->out_lines());
    EXPECT_EQ(first.events, first_run_events);
    ASSERT_TRUE(first.result.is_object());
    EXPECT_EQ(first.result.at("exit_status"), 0);
    EXPECT_EQ(first.result.at("outcome"), "installed");
    const auto files = test::run_logs(logs());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(first.result.at("log_file").get<std::string>(), files.back().string());
    // Every log line came as a "log" object, and they are the log file's lines.
    EXPECT_EQ(first.log, newest_log());
    EXPECT_EQ(first.log.front(), "[DEBUG] OS: posix");
    EXPECT_EQ(first.log.back(), "[DEBUG] The unattended install ended: installed, exit status 0.");
    EXPECT_EQ(test::read_file(install / "assets" / "icon.png"), "png");
    EXPECT_TRUE(fs::exists(install / "jdk-21.0.8-full" / "bin" / "java"));
    EXPECT_TRUE(fs::exists(home.path() / ".local" / "share" / "applications" / "velmora-launcher.desktop"));
    EXPECT_TRUE(fs::exists(home.path() / "Desktop" / "velmora-launcher.desktop"));
    EXPECT_FALSE(fs::exists(install / "updater-started.txt")) << "started without --launch";

    ASSERT_EQ(run({"--unattended", "--json", "--folder", install.string()}), 0) << last->err();
    const JsonRun second = read_json(last->out_lines());
    EXPECT_EQ(second.events, (Strings{"total_files 3", "checking 1 launcher.jar", "checking 2 assets/icon.png",
                                      "checking 3 updater", "complete All files up to date"}));
    EXPECT_EQ(second.result.at("outcome"), "up_to_date");
    EXPECT_EQ(second.transfers, 0);
}

TEST_F(Unattended, InstallUpdateWithADroppedFileAndUninstallLeaveOnlyThePlayersFiles)
{
    publish_whole_release();
    Json manifest = Json::parse(test::read_file(release / "manifest.json"));
    const Json first_release = manifest;
    manifest["linux"]["files"]["old.jar"] = entry("old.jar", "old");
    publish("manifest.json", manifest.dump());
    ASSERT_EQ(run(folder_arguments()), 0) << last->err();
    const fs::path copy = install / ".velmora-installer" / "velmora-installer";
    EXPECT_EQ(test::read_file(copy), test::read_file(VELMORA_LOOPBACK_INSTALLER));
    const fs::path menu = home.path() / ".local" / "share" / "applications" / "velmora-launcher.desktop";
    const fs::path launcher = home.path() / "Desktop" / "velmora-launcher.desktop";
    const fs::path icon = home.path() / ".local" / "share" / "icons" / "hicolor" / "64x64" / "apps" / "velmora-launcher.png";
    EXPECT_NE(test::read_file(menu).find("Exec=\"" + copy.string() + "\" --uninstall \"" + install.string() + "\"\n"),
              std::string::npos);
    EXPECT_EQ(test::read_file(install / "old.jar"), "old");

    // The next release drops the file: the run that goes through removes it.
    publish("manifest.json", first_release.dump());
    ASSERT_EQ(run(folder_arguments()), 0) << last->err();
    EXPECT_FALSE(fs::exists(install / "old.jar"));
    const Strings update_log = newest_log();
    EXPECT_NE(std::find(update_log.begin(), update_log.end(),
                        "[DEBUG] Removed " + (install / "old.jar").string() + ", no longer part of the release."),
              update_log.end());

    test::write_file(install / "options.txt", "fov=90");
    ASSERT_EQ(run({"--uninstall", install.string(), "--quiet"}), 0) << last->err() << last->out();
    Strings left;
    for (const auto& item : fs::recursive_directory_iterator(install))
        left.push_back(fs::relative(item.path(), install).generic_string());
    EXPECT_EQ(left, Strings{"options.txt"});
    EXPECT_FALSE(fs::exists(menu));
    EXPECT_FALSE(fs::exists(launcher));
    EXPECT_FALSE(fs::exists(icon));
    EXPECT_EQ(newest_log().back(), "[DEBUG] Uninstall complete: 5 files removed from " + install.string() + ".");

    // With the record gone, nothing in the folder is known as the installer's: asking for the
    // player's files does not empty it.
    ASSERT_EQ(run({"--uninstall", install.string(), "--quiet", "--player-files"}), 0) << last->err();
    EXPECT_EQ(test::read_file(install / "options.txt"), "fov=90");

    // Installed again, the player's files go when asked for, and the folder with them.
    ASSERT_EQ(run(folder_arguments()), 0) << last->err();
    ASSERT_EQ(run({"--uninstall", install.string(), "--quiet", "--player-files"}), 0) << last->err();
    EXPECT_FALSE(fs::exists(install));
}

TEST_F(Unattended, WithoutJsonWritesThePlainLogTheFileHoldsToo)
{
    publish_whole_release();
    ASSERT_EQ(run({"--unattended", "--no-shortcuts", "--launch", "--folder", install.string()}), 0) << last->err();
    const Strings out = last->out_lines();
    EXPECT_EQ(out, newest_log());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "[DEBUG] OS: posix");
    for (const std::string& line : out)
        EXPECT_EQ(line.rfind("[DEBUG] ", 0), 0u) << line;
    EXPECT_FALSE(fs::exists(home.path() / ".local" / "share" / "applications" / "velmora-launcher.desktop"));
    EXPECT_FALSE(fs::exists(home.path() / "Desktop" / "velmora-launcher.desktop"));
    // --launch: the updater starts in the install folder, without the installer waiting for it.
    EXPECT_TRUE(test::wait_for([&] { return !test::read_file(install / "updater-started.txt").empty(); }));
    EXPECT_EQ(test::read_file(install / "updater-started.txt"), install.string() + "\n");
}

struct StatusCase {
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    int status;
    std::string outcome;
    std::string last_log_line;
};

class ExitStatus : public Unattended, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatus, SaysHowTheRunWent)
{
    const StatusCase& c = GetParam();
    Strings arguments = {"--unattended", "--json", "--folder", install.string()};
    int port = 0;
    if (c.name == "files_failed") {
        publish_whole_release(true);
    } else if (c.name == "unreachable") {
        port = test::closed_port();
    } else if (c.name == "refused") {
        publish("manifest.json", "{ this is not JSON");
    } else if (c.name == "folder_unusable") {
        test::write_file(home / "a-file", "not a folder");
        arguments.back() = (home / "a-file" / "velmora").string();
    }
    ASSERT_EQ(run(arguments, port), c.status) << last->err();
    const JsonRun result = read_json(last->out_lines());
    ASSERT_TRUE(result.result.is_object()) << last->out();
    EXPECT_EQ(result.result.at("exit_status"), c.status);
    EXPECT_EQ(result.result.at("outcome"), c.outcome);
    const Strings log = newest_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].rfind("[DEBUG] " + c.last_log_line, 0), 0u) << log[log.size() - 2];
    EXPECT_EQ(result.log, log);
    if (c.name == "files_failed") {
        Strings expected = first_run_events;
        expected[0] = "total_files 4";
        expected.insert(expected.begin() + 4, "checking 4 broken.jar");
        expected[5] = "total_downloads 5";
        expected.insert(expected.end() - 2, "downloading 4 broken.jar");
        expected.insert(expected.end() - 2, "error Failed to download broken.jar");
        expected[expected.size() - 2] = "downloading 5 jdk21-linux-amd64.tar.gz";
        EXPECT_EQ(result.events, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatus,
    ::testing::Values(StatusCase{"files_failed", 1, "files_failed", "Creating shortcuts..."},
                      StatusCase{"unreachable", 3, "unreachable", "No internet connection available."},
                      StatusCase{"refused", 4, "refused", "Failed to decode JSON from manifest."},
                      StatusCase{"folder_unusable", 5, "folder_unusable", "Cannot create the install folder "}),
    [](const auto& info) { return info.param.name; });

struct BadArguments {
    friend void PrintTo(const BadArguments& c, std::ostream* os) { *os << c.problem; }
    Strings arguments;
    std::string problem;
};

class Usage : public Unattended, public ::testing::WithParamInterface<BadArguments> {};

TEST_P(Usage, IsPrintedForArgumentsItDoesNotKnowWithStatusTwo)
{
    EXPECT_EQ(run(GetParam().arguments), 2);
    EXPECT_EQ(last->out(), "");
    EXPECT_EQ(last->err().rfind("velmora-installer: " + GetParam().problem + "\nUsage: velmora-installer", 0), 0u)
        << last->err();
    // Nothing ran: no log file, no folder.
    EXPECT_FALSE(fs::exists(logs()));
    EXPECT_FALSE(fs::exists(install));
}

INSTANTIATE_TEST_SUITE_P(Cases, Usage,
                         ::testing::Values(BadArguments{{"--silent"}, "unknown argument: --silent"},
                                           BadArguments{{"/S"}, "unknown argument: /S"},
                                           BadArguments{{"--folder", "/tmp/x"}, "--folder goes only with --unattended"},
                                           BadArguments{{"--unattended", "--folder"}, "--folder needs a PATH"}));

struct SignalCase {
    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    int signal;
    int status;
    std::string outcome;
};

class Stopped : public Unattended, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Stopped, MidDownloadKeepsAResumablePartAndExitsWith128PlusTheSignal)
{
    // A runtime of 2.5 MB at 400 kB/s: its part is recorded at 1 MiB, well before the end.
    serve_slowly(400000);
    publish_whole_release(false, 2500000);
    const fs::path parts = install / ".velmora-installer" / "parts";
    last = start({"--unattended", "--json", "--folder", install.string()});
    const auto recorded = [&] {
        std::error_code error;
        for (fs::directory_iterator it(parts, error), end; !error && it != end; it.increment(error)) {
            if (it->path().extension() == ".resume")
                return true;
        }
        return false;
    };
    ASSERT_TRUE(test::wait_for(recorded, 60s)) << last->out();
    ASSERT_EQ(::kill(last->pid(), GetParam().signal), 0);
    const std::optional<int> status = last->wait(30s);
    ASSERT_TRUE(status) << "the installer did not stop";
    EXPECT_EQ(*status, GetParam().status);
    const JsonRun stopped = read_json(last->out_lines());
    ASSERT_TRUE(stopped.result.is_object()) << last->out();
    EXPECT_EQ(stopped.result.at("outcome"), GetParam().outcome);
    const Strings log = newest_log();
    EXPECT_NE(std::find(log.begin(), log.end(), "[DEBUG] The install was cancelled."), log.end());
    EXPECT_EQ(stopped.log, log);

    std::uintmax_t kept = 0;
    for (const auto& entry : fs::directory_iterator(parts)) {
        if (entry.path().extension() == ".part")
            kept = entry.file_size();
    }
    ASSERT_GT(kept, 0u) << "no part was kept";

    // The next run continues the kept bytes.
    ASSERT_EQ(run({"--unattended", "--folder", install.string()}), 0) << last->err();
    const Strings next = newest_log();
    EXPECT_NE(std::find(next.begin(), next.end(),
                        "[DEBUG] Continuing jdk21-linux-amd64.tar.gz from byte " + std::to_string(kept)
                            + ", kept by an earlier run."),
              next.end());
    EXPECT_TRUE(fs::exists(install / "jdk-21.0.8-full" / "bin" / "java"));
}

INSTANTIATE_TEST_SUITE_P(Cases, Stopped,
                         ::testing::Values(SignalCase{"ctrl_c", SIGINT, 130, "interrupted"},
                                           SignalCase{"sigterm", SIGTERM, 143, "terminated"}),
                         [](const auto& info) { return info.param.name; });

// The window, ended by a termination request while it waits for the player: it closes through
// its own way out, and its log file holds every line standard output got.
TEST_F(Unattended, AWindowEndedByATerminationRequestLeavesItsWholeLog)
{
    publish_whole_release();
    last = start({});
    ASSERT_TRUE(test::wait_for([&] { return !newest_log().empty(); })) << last->err();
    ASSERT_EQ(::kill(last->pid(), SIGTERM), 0);
    const std::optional<int> status = last->wait(30s);
    ASSERT_TRUE(status) << "the window did not close";
    EXPECT_EQ(*status, 143);
    const Strings out = last->out_lines();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "[DEBUG] OS: posix");
    EXPECT_EQ(out, newest_log());
}

TEST_F(Unattended, KeepsTheLastTenLogs)
{
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(run({"--unattended"}, test::closed_port()), 3);
    EXPECT_EQ(test::run_logs(logs()).size(), 10u);
}

}  // namespace
}  // namespace velmora
