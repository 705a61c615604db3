#include "tests/support/install_fixture.h"

#include "tests/support/log_capture.h"

#include <sys/stat.h>

namespace velmora::test {

std::string describe(const ProgressEvent& event)
{
    return std::visit(
        Overloaded{
            [](const TotalFiles& e) { return "total_files " + std::to_string(e.count); },
            [](const Checking& e) { return "checking " + std::to_string(e.position) + " " + e.key; },
            [](const TotalDownloads& e) { return "total_downloads " + std::to_string(e.count); },
            [](const Downloading& e) { return "downloading " + std::to_string(e.position) + " " + e.key; },
            [](const Complete& e) { return "complete " + e.message; },
            [](const Error& e) { return "error " + e.message; },
        },
        event);
}

Json InstallTest::entry(const std::string& filename, const std::string& content) const
{
    publish("files/" + filename, content);
    return Json{{"url", url("files/" + filename)}, {"filename", filename}, {"sha256", sha256_of(content)}};
}

void InstallTest::publish_manifest(const std::vector<std::pair<std::string, Json>>& entries) const
{
    Json files = Json::object();
    for (const auto& [key, value] : entries)
        files[key] = value;
    publish("manifest.json", Json{{"linux", {{"files", files}}}, {"windows", {{"files", Json::object()}}}}.dump());
}

void InstallTest::publish_runtime(const std::string& archive_content) const
{
    const std::string key = "jdk21-linux-amd64.tar.gz";
    publish("runtime/" + key, archive_content);
    const Json archive_entry{{"url", url("runtime/" + key)}, {"filename", key}, {"sha256", sha256_of(archive_content)}};
    publish("java.json", Json{{"version", version_line}, {"linux", {{"files", {{key, archive_entry}}}}}}.dump());
}

void InstallTest::install_matching_runtime() const
{
    const auto java = runtime_location(Profile{"posix"}, install);
    write_file(java, "#!/bin/sh\necho '" + version_line + "' >&2\n");
    ::chmod(java.c_str(), 0755);
}

void InstallTest::run(const State& state, bool with_receiver, const RunOptions& options)
{
    FinishingSteps finishing{
        [this](const State&, const std::vector<std::string>& files) {
            unpack_called = true;
            unpacked = files;
        },
        [this](const State&) { ++shortcut_calls; },
    };
    LogCapture capture;
    ProgressCallback receiver;
    if (with_receiver)
        receiver = [this](const ProgressEvent& event) { events.push_back(describe(event)); };
    velmora::install(state, receiver, finishing, options);
    log = capture.lines();
}

}  // namespace velmora::test
