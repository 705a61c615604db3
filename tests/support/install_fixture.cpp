#include "tests/support/install_fixture.h"

#include "tests/support/archives.h"
#include "tests/support/log_capture.h"

#include <random>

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

void InstallTest::publish_whole_release(bool failing_file, std::size_t runtime_padding)
{
    const std::filesystem::path staging = release / "staging";
    std::filesystem::create_directories(staging);
    // Bytes that do not compress, so the archive on the line is as long as asked.
    std::string padding(runtime_padding, '\0');
    std::mt19937 random(7);
    for (char& c : padding)
        c = static_cast<char>(random());
    write_tar(staging / "runtime.tar.gz",
              {Member{"jdk-21.0.8-full/bin/java", 'f', "#!/bin/sh\necho '" + version_line + "' >&2\n", 0755},
               Member{"jdk-21.0.8-full/lib/modules", 'f', padding, 0644}});
    publish_runtime(read_file(staging / "runtime.tar.gz"));

    const std::string updater = "#!/bin/sh\npwd > updater-started.txt\n";
    write_tar(staging / "updater.tar.gz", {Member{"updater", 'f', updater, 0755}});
    Json updater_entry = entry("updater-bundle.tar.gz", read_file(staging / "updater.tar.gz"));
    updater_entry["sha256"] = sha256_of(updater);

    write_zip(staging / "assets.zip", {Member{"assets/", 'd'}, Member{"assets/icon.png", 'f', "png"}});
    Json assets_entry = entry("assets.zip", read_file(staging / "assets.zip"));
    assets_entry["sha256"] = sha256_of("png");

    std::vector<std::pair<std::string, Json>> entries{
        {"launcher.jar", entry("launcher.jar", "jar bytes")}, {"assets/icon.png", assets_entry}, {"updater", updater_entry}};
    if (failing_file) {
        Json broken = entry("broken.jar", "broken bytes");
        broken["sha256"] = sha256_of("what the publisher meant");
        entries.emplace_back("broken.jar", broken);
    }
    publish_manifest(entries);
}

void InstallTest::run(const State& state, bool with_receiver, const RunOptions& options)
{
    FinishingSteps finishing{
        [this](const State&, const std::vector<std::string>& files, const Cancellation*) {
            unpack_called = true;
            unpacked = files;
            return std::vector<UnpackedArchive>{};
        },
        [this](const State&) {
            ++shortcut_calls;
            return std::set<OutsideEntry>{};
        },
    };
    LogCapture capture;
    ProgressCallback receiver;
    if (with_receiver)
        receiver = [this](const ProgressEvent& event) { events.push_back(describe(event)); };
    velmora::install(state, receiver, finishing, options);
    log = capture.lines();
}

}  // namespace velmora::test
