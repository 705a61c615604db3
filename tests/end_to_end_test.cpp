#include "installer/engine/install_run.h"
#include "tests/support/archives.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace velmora {
namespace {

using test::Member;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// A whole release: plain files, an assets ZIP, the updater inside a tar.gz and a runtime.
class EndToEnd : public test::InstallTest {
protected:
    void publish_release()
    {
        const fs::path staging = release / "staging";
        fs::create_directories(staging);
        test::write_tar(staging / "runtime.tar.gz",
                        {Member{"jdk-21.0.8-full/bin/java", 'f', "#!/bin/sh\necho '" + version_line + "' >&2\n", 0755},
                         Member{"jdk-21.0.8-full/lib/modules", 'f', std::string(100000, 'm'), 0644}});
        publish_runtime(test::read_file(staging / "runtime.tar.gz"));

        const std::string updater = "#!/bin/sh\necho updating\n";
        test::write_tar(staging / "updater.tar.gz", {Member{"updater", 'f', updater, 0755}});
        Json updater_entry = entry("updater-bundle.tar.gz", test::read_file(staging / "updater.tar.gz"));
        updater_entry["sha256"] = test::sha256_of(updater);

        test::write_zip(staging / "assets.zip", {Member{"assets/", 'd'}, Member{"assets/icon.png", 'f', "png"}});
        Json assets_entry = entry("assets.zip", test::read_file(staging / "assets.zip"));
        assets_entry["sha256"] = test::sha256_of("png");

        publish_manifest({{"launcher.jar", entry("launcher.jar", "jar bytes")},
                          {"assets/icon.png", assets_entry},
                          {"updater", updater_entry}});
    }

    // Runs the real install, unpacking and shortcut steps included.
    void run_real()
    {
        events.clear();
        test::LogCapture capture;
        velmora::install(state(), [this](const ProgressEvent& e) { events.push_back(test::describe(e)); });
        log = capture.lines();
    }
};

TEST_F(EndToEnd, AFirstRunInstallsEverythingAndASecondFindsNothingToDo)
{
    const std::filesystem::path home = std::getenv("HOME");
    std::filesystem::create_directories(home / "Desktop");
    publish_release();
    run_real();
    EXPECT_EQ(events, (Strings{"total_files 3", "checking 1 launcher.jar", "checking 2 assets/icon.png",
                               "checking 3 updater", "total_downloads 4", "downloading 1 launcher.jar",
                               "downloading 2 assets/icon.png", "downloading 3 updater",
                               "downloading 4 jdk21-linux-amd64.tar.gz", "complete Update completed"}));
    const std::string dir = install.string();
    EXPECT_TRUE(test::contains_in_order(
        log, {"Files to unpack: ['jdk21-linux-amd64.tar.gz', 'assets.zip', 'updater-bundle.tar.gz']", "Unpacking...",
              "Unpacked " + dir + "/jdk21-linux-amd64.tar.gz to " + dir, "Unpacked " + dir + "/assets.zip to " + dir,
              "Unpacked " + dir + "/updater-bundle.tar.gz to " + dir, "Unpacking complete.", "Cleaning up...",
              "Removed " + dir + "/jdk21-linux-amd64.tar.gz", "Removed " + dir + "/assets.zip",
              "Removed " + dir + "/updater-bundle.tar.gz", "Installation complete.", "Creating shortcuts..."}));
    EXPECT_EQ(log.back(), "Creating shortcuts...");
    const std::string entry = test::read_file(home / ".local" / "share" / "applications" / "velmora-launcher.desktop");
    EXPECT_NE(entry.find("Exec=\"" + dir + "/updater\"\n"), std::string::npos) << entry;
    EXPECT_EQ(test::read_file(home / "Desktop" / "velmora-launcher.desktop"), entry);
    struct stat info {};
    ASSERT_EQ(::stat((install / "jdk-21.0.8-full" / "bin" / "java").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((install / "updater").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(test::read_file(install / "assets" / "icon.png"), "png");
    for (const char* archive : {"jdk21-linux-amd64.tar.gz", "assets.zip", "updater-bundle.tar.gz"})
        EXPECT_FALSE(fs::exists(install / archive)) << archive;

    run_real();
    EXPECT_EQ(events, (Strings{"total_files 3", "checking 1 launcher.jar", "checking 2 assets/icon.png",
                               "checking 3 updater", "complete All files up to date"}));
    EXPECT_TRUE(test::contains(log, "Installed Launcher Java version: " + version_line));
    EXPECT_EQ(log.back(), "All files are up to date. No update needed.");
}

}  // namespace
}  // namespace velmora
