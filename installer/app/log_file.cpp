#include "installer/app/log_file.h"

#include "installer/base/log.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

namespace velmora {

namespace {

constexpr std::string_view prefix = "installer-";
constexpr std::string_view suffix = ".log";

// A name log_file_name made: "installer-", digits and dashes (with a "-N" when two runs started
// in one millisecond), ".log". Anything else in the folder is not ours to remove.
bool is_run_log_name(const std::filesystem::path& filename)
{
    const std::u8string utf8 = filename.u8string();
    const std::string name(utf8.begin(), utf8.end());
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string_view middle(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(middle.begin(), middle.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

LogFile::LogFile(std::string reason) : reason_(std::move(reason)) {}

std::string log_file_name(std::chrono::system_clock::time_point started)
{
    // The log lines' own UTC time in a form every file system takes:
    // 2026-12-17T21:21:28.275Z names installer-20261217-212128-275.log.
    std::string name = "installer-";
    for (const char c : log_time_text(started)) {
        if (c >= '0' && c <= '9')
            name += c;
        else if (c == 'T' || c == '.')
            name += '-';
    }
    return name + ".log";
}

LogFile LogFile::open_new(const std::filesystem::path& folder, std::chrono::system_clock::time_point started,
                          std::size_t keep)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return LogFile("cannot create " + render(folder) + ": " + error.message());
    const std::string name = log_file_name(started);
    std::string reason;
    // A second installer that started in the same millisecond takes the next free name.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string candidate = name;
        if (attempt > 1)
            candidate.insert(candidate.size() - suffix.size(), "-" + std::to_string(attempt));
        const std::filesystem::path path = folder / candidate;
        if (OwnedStream stream = create_private_file(path, reason)) {
            LogFile file(std::string{});
            file.stream_ = std::move(stream);
            file.path_ = path;
            remove_old_run_logs(folder, keep);
            return file;
        }
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            break;
    }
    return LogFile("cannot create a log file in " + render(folder) + ": " + reason);
}

std::size_t remove_old_run_logs(const std::filesystem::path& folder, std::size_t keep)
{
    std::vector<std::filesystem::path> logs;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        if (it->is_regular_file(kind_error) && !it->is_symlink(kind_error)
            && is_run_log_name(it->path().filename()))
            logs.push_back(it->path());
    }
    if (logs.size() <= keep)
        return 0;
    std::sort(logs.begin(), logs.end());
    std::size_t removed = 0;
    // A log another installer still writes (on Windows, held open) simply stays.
    for (std::size_t i = 0; i + keep < logs.size(); ++i)
        removed += std::filesystem::remove(logs[i], error) ? 1 : 0;
    return removed;
}

}  // namespace velmora
