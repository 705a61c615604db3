#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora::test {

/// A program started as a process, its standard output and error going to files in `output`.
/// Killed, if it still runs, when the object goes.
class Program {
public:
    /// Starts `arguments` (the program first) with the test's environment and `environment`
    /// on top (an empty value removes the variable).
    Program(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
            const std::filesystem::path& output);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    /// Waits for the end, at most `deadline`; the exit status (128 + the signal when one
    /// ended it), or none when the deadline passed.
    std::optional<int> wait(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    std::string out() const;
    std::string err() const;
    /// Standard output's lines.
    std::vector<std::string> out_lines() const;

private:
    pid_t pid_ = -1;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

/// Checks `condition` until it holds or `deadline` passes; whether it holds.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(30));

/// The lines of a text file.
std::vector<std::string> file_lines(const std::filesystem::path& path);

/// The run logs in `folder`, oldest first.
std::vector<std::filesystem::path> run_logs(const std::filesystem::path& folder);

/// A log file's line without its time: what standard output showed.
std::string without_time(const std::string& line);

}  // namespace velmora::test
