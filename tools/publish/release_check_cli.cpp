#include "tools/publish/release_check_cli.h"

#include "installer/base/printable_text.h"
#include "tools/publish/release_check.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora {
namespace {

constexpr const char* usage =
    "usage: velmora-publish check BASE_URL [--ca-file PEM] [--key PUBLIC_KEY_FILE_OR_BASE64]... [--horizon DAYS]\n";

/// Takes Ctrl-C, a termination request and a hang-up away from their default action (which
/// would end the process before the scratch folder is removed) while it lives: they are
/// blocked in this thread and in every thread started after it, and a thread of its own
/// takes them with sigtimedwait and sets `cancellation`. Nothing runs in a signal handler, so
/// nothing need be async-signal-safe; the check reads the cancellation and winds down through
/// its normal clean-up.
class StopSignals {
public:
    explicit StopSignals(Cancellation& cancellation) : cancellation_(cancellation)
    {
        sigemptyset(&signals_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&signals_, signal);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        watcher_ = std::thread([this] { watch(); });
    }
    /// A stop signal that comes after the watcher ended stays pending until the old mask is
    /// back, and then ends the process by its default action.
    ~StopSignals()
    {
        done_ = true;
        watcher_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// The stop signal taken so far, or 0.
    int received() const { return received_; }

private:
    void watch()
    {
        // A short wait so that the destructor never waits long for this thread.
        const timespec period{0, 50 * 1000 * 1000};
        while (!done_ && received_ == 0) {
            const int signal = sigtimedwait(&signals_, nullptr, &period);
            if (signal > 0) {
                received_ = signal;
                cancellation_.request();
            }
        }
    }

    Cancellation& cancellation_;
    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<bool> done_{false};
    std::atomic<int> received_{0};
    std::thread watcher_;
};

/// Ends the process by `signal` with its default action, so that whoever started the check
/// learns from the exit status that it was interrupted.
[[noreturn]] void end_by(int signal)
{
    std::cout.flush();
    std::fflush(nullptr);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);  // only if the signal was ignored where it cannot be undone
}

/// A scratch folder of its own below the system's temporary folder (TMPDIR when it is set),
/// removed when it goes.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::error_code error;
        std::string pattern = (std::filesystem::temp_directory_path(error) / "velmora-check-XXXXXX").string();
        if (error)
            pattern = "/tmp/velmora-check-XXXXXX";
        if (const char* made = mkdtemp(pattern.data()))
            path_ = made;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void print_table(const std::vector<ReleaseProblem>& problems)
{
    std::size_t platform_width = std::string("PLATFORM").size();
    std::size_t item_width = std::string("ITEM").size();
    for (const auto& problem : problems) {
        platform_width = std::max(platform_width, printable_text(problem.platform).size());
        item_width = std::max(item_width, printable_text(problem.item).size());
    }
    // Keys, file names and addresses come from the server: printed raw, an escape sequence
    // in one would drive the terminal.
    auto row = [&](const std::string& platform, const std::string& item, const std::string& text) {
        const std::string shown_platform = printable_text(platform);
        const std::string shown_item = printable_text(item);
        std::cout << shown_platform << std::string(platform_width - shown_platform.size() + 2, ' ') << shown_item
                  << std::string(item_width - shown_item.size() + 2, ' ') << printable_text(text) << '\n';
    };
    row("PLATFORM", "ITEM", "PROBLEM");
    for (const auto& problem : problems)
        row(problem.platform.empty() ? "-" : problem.platform, problem.item, problem.problem);
}

/// The check with its scratch folder, which is gone again when this returns, whether the
/// check passed, failed, was stopped by a signal or threw.
int run_check(const std::string& base_url, const std::string& ca_file, const std::vector<ReleaseKey>& keys,
              std::chrono::seconds horizon, const Cancellation& cancellation)
{
    try {
        ScratchFolder scratch;
        if (scratch.path().empty()) {
            std::cerr << "velmora-publish: cannot make a scratch folder\n";
            return 1;
        }
        ReleaseCheckOptions options;
        options.base_url = base_url;
        options.trust = ca_file.empty() ? TrustStore::built_in() : TrustStore::from_file(ca_file);
        options.work_folder = scratch.path();
        options.release_keys = keys;
        options.expiry_horizon = horizon;
        options.cancellation = &cancellation;
        const bool terminal = isatty(STDERR_FILENO) == 1;
        if (terminal) {
            options.progress = [](const CheckProgress& progress) {
                std::fprintf(stderr, "\r\033[K%s %zu/%zu %s", printable_text(progress.platform).c_str(), progress.done,
                             progress.total, printable_text(progress.item).c_str());
                std::fflush(stderr);
            };
        }

        const ReleaseCheckResult result = check_release(options);
        if (terminal)
            std::fprintf(stderr, "\r\033[K");
        if (result.stopped)
            return 1;
        for (const std::string& line : result.trust)
            std::cout << printable_text(line) << "\n";
        for (const std::string& warning : result.warnings)
            std::cout << "warning: " << printable_text(warning) << "\n";
        const std::string shown_url = printable_text(base_url);
        if (result.passed()) {
            std::cout << "The release at " << shown_url << " passed: " << result.downloads
                      << " downloads installed as the installer would, for linux and windows"
                      << (keys.empty() ? "" : "; its signed index holds") << ".\n";
            return 0;
        }
        print_table(result.problems);
        std::cout << result.problems.size() << (result.problems.size() == 1 ? " problem" : " problems")
                  << " in the release at " << shown_url << ".\n";
        return 1;
    } catch (const std::exception& failure) {
        std::cerr << "velmora-publish: the check stopped: " << printable_text(failure.what()) << "\n";
    } catch (...) {
        std::cerr << "velmora-publish: the check stopped on an unknown error\n";
    }
    return 1;
}

}  // namespace

int release_check_command(int argc, char** argv)
{
    std::string base_url;
    std::string ca_file;
    std::vector<ReleaseKey> keys;
    unsigned horizon_days = 7;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--ca-file" && i + 1 < argc)
            ca_file = argv[++i];
        else if (argument == "--key" && i + 1 < argc) {
            // A file holding the key (as keygen writes it), or the key itself.
            std::string text = argv[++i];
            if (std::ifstream file(text); file.is_open())
                std::getline(file, text);
            ReleaseKeysRead read = read_release_keys(text);
            if (read.keys.empty()) {
                std::cerr << "velmora-publish: " << (read.reason.empty() ? "no key given" : read.reason) << "\n";
                return 2;
            }
            keys.insert(keys.end(), read.keys.begin(), read.keys.end());
        } else if (argument == "--horizon" && i + 1 < argc) {
            const std::string days = argv[++i];
            const auto [end, error] = std::from_chars(days.data(), days.data() + days.size(), horizon_days);
            if (error != std::errc() || end != days.data() + days.size()) {
                std::cerr << usage;
                return 2;
            }
        }
        else if (base_url.empty() && !argument.starts_with("--"))
            base_url = argument;
        else {
            std::cerr << usage;
            return 2;
        }
    }
    if (base_url.empty()) {
        std::cerr << usage;
        return 2;
    }

    int status = 1;
    int signal = 0;
    {
        Cancellation cancellation;
        StopSignals signals(cancellation);
        status = run_check(base_url, ca_file, keys, std::chrono::hours(24) * horizon_days, cancellation);
        signal = signals.received();
    }
    if (signal != 0) {
        std::cerr << "velmora-publish: interrupted; the scratch folder was removed\n";
        end_by(signal);
    }
    return status;
}

}  // namespace velmora
