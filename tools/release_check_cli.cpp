#include "tools/release_check_cli.h"

#include "tools/release_check.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>

namespace velmora {
namespace {

constexpr const char* usage = "usage: velmora-publish check BASE_URL [--ca-file PEM]\n";

/// A scratch folder of its own below the system's temporary folder, removed when it goes.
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
        platform_width = std::max(platform_width, problem.platform.size());
        item_width = std::max(item_width, problem.item.size());
    }
    auto row = [&](const std::string& platform, const std::string& item, const std::string& text) {
        std::cout << platform << std::string(platform_width - platform.size() + 2, ' ') << item
                  << std::string(item_width - item.size() + 2, ' ') << text << '\n';
    };
    row("PLATFORM", "ITEM", "PROBLEM");
    for (const auto& problem : problems)
        row(problem.platform.empty() ? "-" : problem.platform, problem.item, problem.problem);
}

}  // namespace

int release_check_command(int argc, char** argv)
{
    std::string base_url;
    std::string ca_file;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--ca-file" && i + 1 < argc)
            ca_file = argv[++i];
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

    ScratchFolder scratch;
    if (scratch.path().empty()) {
        std::cerr << "velmora-publish: cannot make a scratch folder\n";
        return 1;
    }
    ReleaseCheckOptions options;
    options.base_url = base_url;
    options.trust = ca_file.empty() ? TrustStore::built_in() : TrustStore::from_file(ca_file);
    options.work_folder = scratch.path();
    const bool terminal = isatty(STDERR_FILENO) == 1;
    if (terminal) {
        options.progress = [](const CheckProgress& progress) {
            std::fprintf(stderr, "\r\033[K%s %zu/%zu %s", progress.platform.c_str(), progress.done, progress.total,
                         progress.item.c_str());
            std::fflush(stderr);
        };
    }

    const ReleaseCheckResult result = check_release(options);
    if (terminal)
        std::fprintf(stderr, "\r\033[K");
    if (result.passed()) {
        std::cout << "The release at " << base_url << " passed: " << result.downloads
                  << " downloads installed as the installer would, for linux and windows.\n";
        return 0;
    }
    print_table(result.problems);
    std::cout << result.problems.size() << (result.problems.size() == 1 ? " problem" : " problems")
              << " in the release at " << base_url << ".\n";
    return 1;
}

}  // namespace velmora
