#include "installer/ui/completion_page.h"
#include "installer/ui/window.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_helpers.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;

class CompletionPage : public ::testing::Test {
protected:
    CompletionPage() : install(root_dir / "velmora"), original_cwd(fs::current_path())
    {
        fs::create_directories(install);
        state.version = Profile{"posix"};
        state.download_path = install;
        state.updater = "updater";
        root = create_window();
        window_installation_complete(root, state);
        root->show();
        test::pump(0);
    }
    ~CompletionPage() override
    {
        delete root.data();
        fs::current_path(original_cwd);
    }

    // An updater that records where it started and with which arguments.
    void write_updater(int mode = 0755)
    {
        test::write_file(install / "updater", "#!/bin/sh\necho \"$(pwd) $#\" > \"" + (root_dir / "record").string() + "\"\n");
        ::chmod((install / "updater").c_str(), static_cast<mode_t>(mode));
    }

    // The record once the updater has written its whole line (or what stands after 20 s).
    std::string wait_for_record()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string record;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(root_dir / "record")) {
                record = test::read_file(root_dir / "record");
                if (!record.empty() && record.back() == '\n')
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return record;
    }

    bool window_closes()
    {
        return test::wait_until([this] { return root.isNull(); });
    }

    QPushButton* launch() const { return root->findChild<QPushButton*>("launch_button"); }

    test::TempDir root_dir;
    fs::path install;
    fs::path original_cwd;
    State state;
    QPointer<QWidget> root;
};

TEST_F(CompletionPage, ShowsTheTextAndButtons)
{
    EXPECT_EQ(root->findChild<QLabel*>("status_label")->text(), QStringLiteral("Установка завершена успешно!"));
    EXPECT_EQ(root->findChild<QLabel*>("status_label")->geometry().top(), 10);
    EXPECT_EQ(launch()->text(), QStringLiteral("Запустить"));
    auto* close = root->findChild<QPushButton*>("close_button");
    EXPECT_EQ(close->text(), QStringLiteral("Закрыть"));
    auto* buttons = root->findChild<QFrame*>("button_frame");
    EXPECT_EQ(test::bottom_right(buttons), QPoint(630, 470));
    EXPECT_EQ(launch()->geometry().right() + 1, buttons->width());
    EXPECT_EQ(launch()->geometry().left(), close->geometry().right() + 1 + 5);
    EXPECT_TRUE(launch()->isEnabled());
    EXPECT_TRUE(close->isEnabled());
}

TEST_F(CompletionPage, LaunchStartsTheUpdaterInTheInstallFolderAndCloses)
{
    write_updater();
    launch()->click();
    EXPECT_TRUE(window_closes());
    EXPECT_EQ(wait_for_record(), install.string() + " 0\n");
}

TEST_F(CompletionPage, CloseStartsNothing)
{
    write_updater();
    root->findChild<QPushButton*>("close_button")->click();
    EXPECT_TRUE(window_closes());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(root_dir / "record"));
}

TEST_F(CompletionPage, AFailedLaunchLeavesThePageAndCanBeRepeated)
{
    const std::vector<std::function<void()>> breakages = {
        [] {},                                                  // no updater at all
        [this] { write_updater(0644); },                        // not executable
        [this] { fs::remove_all(install); },                    // the install folder vanished
    };
    for (const auto& breakage : breakages) {
        breakage();
        test::LogCapture log;
        launch()->click();
        test::pump(0);
        ASSERT_FALSE(root.isNull());
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Failed to launch the updater: ", 0), 0u) << lines[0];
        EXPECT_TRUE(launch()->isEnabled());
        fs::current_path(original_cwd);
        fs::create_directories(install);
    }
    write_updater();
    launch()->click();
    EXPECT_TRUE(window_closes());
    EXPECT_EQ(wait_for_record(), install.string() + " 0\n");
}

TEST_F(CompletionPage, ARelativeInstallFolderIsResolvedOnce)
{
    write_updater();
    fs::current_path(root_dir.path());
    state.download_path = "velmora";
    launch()->click();
    EXPECT_TRUE(window_closes());
    EXPECT_EQ(wait_for_record(), install.string() + " 0\n");
}

TEST_F(CompletionPage, AnUpdaterOutsideTheInstallFolderIsRefused)
{
    test::write_file(root_dir / "elsewhere", "#!/bin/sh\ntouch \"" + (root_dir / "record").string() + "\"\n");
    ::chmod((root_dir / "elsewhere").c_str(), 0755);
    for (const std::string& name : std::vector<std::string>{"../elsewhere", (root_dir / "elsewhere").string()}) {
        state.updater = name;
        test::LogCapture log;
        launch()->click();
        test::pump(0);
        ASSERT_FALSE(root.isNull());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to launch the updater: " + name
                                                         + " does not stay inside the install folder"});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(root_dir / "record"));
}

}  // namespace
}  // namespace velmora
