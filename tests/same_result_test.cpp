// An unattended run and the window's run over the same release (archives, a runtime and a
// file that fails) leave the same files and install record and write the same log lines.
#include "installer/app/server_check.h"
#include "installer/ui/options_page.h"
#include "installer/ui/window.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_run.h"
#include "tests/support/ui_helpers.h"

#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Lines with the run's own folders written alike.
std::string alike(std::string text, const std::vector<std::pair<std::string, std::string>>& names)
{
    for (const auto& [name, placeholder] : names) {
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), placeholder);
    }
    return text;
}

Strings alike(Strings lines, const std::vector<std::pair<std::string, std::string>>& names)
{
    for (std::string& line : lines)
        line = alike(line, names);
    return lines;
}

// Every file and folder below `root`: its path, and a file's digest (of its content with the
// run's own folders written alike: a desktop entry names the install folder) and permissions.
std::map<std::string, std::string> tree(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& names)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory())
            entries[name] = "folder";
        else
            entries[name] = test::sha256_of(alike(test::read_file(entry.path()), names)) + " "
                            + std::to_string(static_cast<unsigned>(fs::status(entry.path()).permissions()) & 0777);
    }
    return entries;
}

class SameResult : public test::InstallTest {};

TEST_F(SameResult, UnattendedAndWindowLeaveTheSameFilesAndLog)
{
    publish_whole_release(true);
    test::TempDir places;
    const fs::path window_folder = places / "window" / "velmora";
    const fs::path unattended_folder = places / "unattended" / "velmora";
    test::TempDir window_home;
    test::TempDir unattended_home;
    fs::create_directories(window_home.path() / "Desktop");
    fs::create_directories(unattended_home.path() / "Desktop");

    // The window: start-up's look at the server, the options page, Install, and the close
    // three seconds after the failed file.
    Strings window_log;
    {
        const std::string previous_home = std::getenv("HOME");
        setenv("HOME", window_home.path().c_str(), 1);
        State window_state = state();
        window_state.download_path = window_folder;
        test::LogCapture capture;
        ASSERT_TRUE(check_server(window_state, Cancellation{}));
        QPointer<QWidget> root = create_window();
        window_p1(root, window_state);
        root->show();
        root->findChild<QPushButton*>("install_button")->click();
        EXPECT_TRUE(test::wait_until([&] { return root.isNull(); }, 60000));
        window_log = capture.lines();
        setenv("HOME", previous_home.c_str(), 1);
    }

    // Unattended: the program itself.
    test::TempDir output;
    test::Program program({VELMORA_LOOPBACK_INSTALLER, "--unattended", "--folder", unattended_folder.string()},
                          {{"HOME", unattended_home.path().string()},
                           {"VELMORA_LOOPBACK_PORT", std::to_string(server->port())},
                           {"XDG_STATE_HOME", ""},
                           {"XDG_DATA_HOME", ""},
                           {"QT_QPA_PLATFORM", "offscreen"}},
                          output.path());
    ASSERT_EQ(program.wait(), 1) << program.err();
    Strings unattended_log;
    for (const std::string& line : program.out_lines())
        unattended_log.push_back(line.substr(std::string("[DEBUG] ").size()));

    const std::vector<std::pair<std::string, std::string>> window_names = {{window_folder.string(), "<install>"},
                                                                          {window_home.path().string(), "<home>"}};
    const std::vector<std::pair<std::string, std::string>> unattended_names = {
        {unattended_folder.string(), "<install>"}, {unattended_home.path().string(), "<home>"}};
    EXPECT_EQ(tree(window_folder, window_names), tree(unattended_folder, unattended_names));
    EXPECT_EQ(tree(window_home.path() / ".local" / "share", window_names),
              tree(unattended_home.path() / ".local" / "share", unattended_names));
    EXPECT_EQ(tree(window_home.path() / "Desktop", window_names), tree(unattended_home.path() / "Desktop", unattended_names));
    // The install record lies in the folder, so the trees compare it too: it must be there.
    EXPECT_TRUE(tree(unattended_folder, unattended_names).contains(".velmora-installer/installed"));

    // The unattended run's own lines: the start sequence's first (the window's test starts
    // after it) and the result last.
    ASSERT_GE(unattended_log.size(), 2u);
    EXPECT_EQ(unattended_log.front(), "OS: posix");
    EXPECT_EQ(unattended_log.back(), "The unattended install ended: files_failed, exit status 1.");
    const Strings unattended_run(unattended_log.begin() + 1, unattended_log.end() - 1);
    EXPECT_EQ(alike(window_log, window_names), alike(unattended_run, unattended_names));
    EXPECT_TRUE(test::contains(unattended_run, "Installation complete."));
}

}  // namespace
}  // namespace velmora
