#pragma once

#include "installer/documents/documents.h"
#include "installer/engine/install_run.h"
#include "tests/support/server_fixture.h"

#include <string>
#include <vector>

namespace velmora::test {

/// Renders an event as "name arguments…", e.g. "checking 2 lib.jar".
std::string describe(const ProgressEvent& event);

/// A served release for install runs: manifest entries, a runtime manifest and a runtime.
class InstallTest : public ServerTest {
protected:
    inline static const std::string version_line = R"(openjdk version "21.0.8" 2025-07-15 LTS)";

    /// Publishes `content` at "files/{filename}" and gives the manifest entry for it.
    Json entry(const std::string& filename, const std::string& content) const;

    /// Writes "manifest.json" with these "linux" entries, in this order.
    void publish_manifest(const std::vector<std::pair<std::string, Json>>& entries) const;

    /// Writes "java.json" requiring `version_line`, with the runtime archive `archive` (a tar.gz).
    void publish_runtime(const std::string& archive_content) const;

    /// Puts a runtime that answers `version_line` into the install folder.
    void install_matching_runtime() const;

    /// A whole release: "launcher.jar", an assets ZIP, the updater (a script that notes where it
    /// was started, in "updater-started.txt") inside a tar.gz, and a runtime whose archive holds
    /// `runtime_padding` bytes more; with `failing_file`, a last entry "broken.jar" whose
    /// digest never matches.
    void publish_whole_release(bool failing_file = false, std::size_t runtime_padding = 100000);

    /// Runs the install with a recording receiver and stand-in finishing steps.
    void run(const State& state, bool with_receiver = true, const RunOptions& options = {});

    std::vector<std::string> events;
    std::vector<std::string> log;
    std::vector<std::string> unpacked;
    int shortcut_calls = 0;
    bool unpack_called = false;
};

}  // namespace velmora::test
