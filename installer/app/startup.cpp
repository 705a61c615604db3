#include "installer/app/startup.h"

#include "installer/app/arguments.h"
#include "installer/app/exit_status.h"
#include "installer/app/json_lines.h"
#include "installer/app/server_check.h"
#include "installer/app/own_program.h"
#include "installer/app/unattended.h"
#include "installer/app/uninstall_mode.h"
#include "installer/base/build_config.h"
#include "installer/platform/command_line.h"
#include "installer/platform/dpi_awareness.h"
#include "installer/platform/home_directory.h"
#include "installer/platform/log_folder.h"
#include "installer/platform/parent_console.h"
#include "installer/platform/stop_signals.h"
#include "installer/base/log.h"
#include "installer/app/log_file.h"
#include "installer/base/log_flusher.h"
#include "installer/app/start_sequence.h"
#include "installer/documents/documents.h"
#include "installer/ui/offline_notice.h"
#include "installer/ui/options_page.h"
#include "installer/ui/window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

namespace {

LogFile open_run_log(const std::optional<std::filesystem::path>& home)
{
    const std::optional<std::filesystem::path> folder = log_folder(home);
    if (!folder)
        return LogFile("the system names no folder for it");
    return LogFile::open_new(*folder, std::chrono::system_clock::now());
}

}  // namespace

InstallerBuild configured_build()
{
    InstallerBuild configured;
    configured.server = [] {
        ReleaseKeysRead keys = read_release_keys(build::release_keys);
        if (!keys.reason.empty()) {
            // Built to require signed releases but with no key that reads: refuse every release
            // rather than take them unsigned (the build's configure step already checks the keys).
            debug_print("The release keys of this build do not read: " + keys.reason + ".");
            keys.keys = {ReleaseKey{"unreadable", {}}};
        }
        return ServerSettings{build::server, build::server_port, TrustStore::built_in(), std::move(keys.keys)};
    };
    configured.auth_server = build::auth_server;
    return configured;
}

namespace {

// What start-up settled before it chooses a mode, for the function of that mode.
struct StartUp {
    State& state;
    const Arguments& arguments;
    const std::optional<std::filesystem::path>& bundle;
    Cancellation& stop_asked;
    const StopSignals& stop;
    JsonLines* json;
    // The toolkit sees the program's name alone: Qt's own arguments (-platform, -reverse,
    // -qwindowtitle, …) must not change how the installer runs.
    std::string program_name;
    int toolkit_argc = 1;
    char* toolkit_argv[2] = {nullptr, nullptr};

    // How a run a stop signal ended exits: with the signal's own status.
    int ended(int status) const { return stop.received() != 0 ? 128 + stop.received() : status; }
};

// Windows draws the window sharp on every monitor only when told before the first window.
void declare_dpi_awareness_for(const Profile& profile)
{
    if (!profile.is_nt())
        return;
    if (auto failure = declare_dpi_awareness())
        debug_print("Failed to set DPI awareness: " + failure->text());
}

int run_unattended_mode(StartUp& start)
{
    // No window, but the runtime's version query and the launch need Qt's process handling.
    QCoreApplication app(start.toolkit_argc, start.toolkit_argv);
    start.state.installer_program = own_program(start.bundle);
    return run_unattended(start.state, start.arguments, start.json, start.stop_asked, start.stop);
}

// Removal needs no server: it works from the copy the folder keeps, offline. Windows cannot
// remove a running program, so that copy hands the removal to a copy of itself outside the
// folder and ends.
int run_removal_mode(StartUp& start)
{
    const auto removal = [&start] {
        const auto program = own_program(start.bundle);
        const std::filesystem::path folder = removal_folder(start.arguments, start.state, program);
        if (removal_runs_elsewhere(start.state.version, program, folder)) {
            const auto failure = start_removal_elsewhere(*program, start.arguments, folder);
            if (!failure)
                return static_cast<int>(exit_status::success);
            debug_print("Cannot start the removal outside the folder: " + failure->text());
        }
        return run_uninstall(start.state, start.arguments, folder, start.stop_asked);
    };
    if (start.arguments.quiet) {
        QCoreApplication app(start.toolkit_argc, start.toolkit_argv);
        // Stopped between files, as an unattended install is: the signal's own status.
        return start.ended(removal());
    }
    declare_dpi_awareness_for(start.state.version);
    QApplication app(start.toolkit_argc, start.toolkit_argv);
    return removal();
}

int run_window_mode(StartUp& start, const InstallerBuild& installer_build)
{
    declare_dpi_awareness_for(start.state.version);
    const bool online = check_server(start.state, start.stop_asked);
    if (start.stop.received() != 0)
        return start.ended(0);
    QApplication app(start.toolkit_argc, start.toolkit_argv);
    start.state.installer_program = own_program(start.bundle);
    QWidget* root = create_window(online ? QStringLiteral("640x480") : QStringLiteral("640x160"));
    if (online)
        window_p1(root, start.state);
    else
        build_offline_notice(root, installer_build.auth_server, start.state.log_file);
    root->show();
    // A stop signal closes the window as its own close does: a run stops at its next safe
    // point first. The window then ends as a kill would have, but with its log written.
    QTimer signal_watch;
    QObject::connect(&signal_watch, &QTimer::timeout, root, [&start, root] {
        if (start.stop.received() != 0)
            root->close();
    });
    signal_watch.start(100);
    app.exec();
    return start.ended(0);
}

}  // namespace

int run_installer(int argc, char** argv, const InstallerBuild& installer_build)
{
    // Before any thread runs: reading the environment while changing it is not safe.
    const std::optional<std::filesystem::path> bundle = take_bundle_name();
    const std::vector<std::string> words = command_line_arguments(argc, argv);
    // Arguments mean a start from a console: on Windows the output must find it before
    // anything is written.
    if (!words.empty())
        attach_parent_console();
    const ParsedArguments parsed = parse_arguments(words);
    if (!parsed.arguments) {
        std::fprintf(stderr, "velmora-installer: %s\n%s", parsed.problem.c_str(), usage_text().c_str());
        return exit_status::bad_arguments;
    }
    const Arguments& arguments = *parsed.arguments;
    if (arguments.mode == Arguments::Mode::help) {
        std::fputs(usage_text().c_str(), stdout);
        return exit_status::success;
    }

    // From the first log line on, Ctrl-C and a termination request end the installer through
    // its own way out, so the log reaches its file whole: they set the one stop check of what
    // start-up itself runs (its look at the server, an unattended run, a quiet removal). The
    // window's runs have their own, which the window's close sets.
    Cancellation stop_asked;
    const StopSignals stop(stop_asked);
    const std::optional<std::filesystem::path> home = home_directory();
    // Made before the flusher, which sets the streams' buffers before the first write.
    LogFile log_file = open_run_log(home);
    std::vector<std::FILE*> log_streams{stdout};
    if (log_file.is_open())
        log_streams.push_back(log_file.stream());
    const LogFlusher log_flusher(log_streams);
    std::optional<LogCopy> log_copy;
    if (log_file.is_open())
        log_copy.emplace(log_file.stream());
    std::optional<JsonLines> json;
    std::optional<LogConsole> json_log;
    if (arguments.json) {
        json.emplace(stdout);
        json_log.emplace([&json](std::string_view line) { json->log_line(line); });
    }

    State state = start_sequence(Profile::current(), installer_build.server(), home);
    if (log_file.is_open())
        state.log_file = log_file.path();
    else
        debug_print("Cannot write the log file: " + log_file.reason() + ".");

    StartUp start{state, arguments, bundle, stop_asked, stop, json ? &*json : nullptr,
                  argc > 0 && argv[0] != nullptr ? argv[0] : "velmora-installer"};
    start.toolkit_argv[0] = start.program_name.data();
    switch (arguments.mode) {
    case Arguments::Mode::unattended: return run_unattended_mode(start);
    case Arguments::Mode::uninstall: return run_removal_mode(start);
    default: return run_window_mode(start, installer_build);
    }
}

}  // namespace velmora
