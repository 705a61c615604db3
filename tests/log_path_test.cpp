// Where a player finds the log to send: below the error text, the offline notice and the
// completion page after a failed file, with the pages' own texts unchanged. And the timed
// close after an error leaves the whole log in the file.
#include "installer/engine/install_run.h"
#include "installer/base/log.h"
#include "installer/app/log_file.h"
#include "installer/ui/completion_page.h"
#include "installer/ui/offline_notice.h"
#include "installer/ui/progress_page.h"
#include "installer/ui/run_control.h"
#include "installer/ui/window.h"
#include "tests/support/install_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_run.h"
#include "tests/support/ui_helpers.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>

namespace velmora {
namespace {

const std::filesystem::path a_log = "/home/u/.local/state/velmora/logs/installer-20261218-204105-007.log";
const QString log_line = QStringLiteral("Журнал установки: /home/u/.local/state/velmora/logs/installer-20261218-204105-007.log");

class LogPath : public ::testing::Test {
protected:
    LogPath()
    {
        state.version = Profile{"posix"};
        state.download_path = "/tmp/velmora-never-used";
        state.updater = "updater";
        state.log_file = a_log;
        root = create_window();
        root->show();
    }
    ~LogPath() override { delete root.data(); }

    void run_events(std::vector<ProgressEvent> events)
    {
        window_of_state_checking(root, state, [this, events](const State&, const RunHandles& run) {
            for (const auto& event : events)
                run.progress_callback(event);
            ran = true;
        });
        // Until the run has returned and the page has taken all it sent (an earlier page's
        // control, whose run never started, stays with the window).
        ASSERT_TRUE(test::wait_until([&] { return ran && root && !a_run_goes_on(); }));
    }

    bool a_run_goes_on() const
    {
        const auto controls = root->findChildren<QObject*>("run_control");
        return std::any_of(controls.begin(), controls.end(),
                           [](QObject* control) { return static_cast<RunControl*>(control)->running(); });
    }

    QLabel* label(const char* name) const { return root ? root->findChild<QLabel*>(name) : nullptr; }

    State state;
    QPointer<QWidget> root;
    std::atomic<bool> ran = false;
};

TEST_F(LogPath, FollowsTheErrorTextOnTheProgressPage)
{
    window_of_state_checking(root, state, [](const State&, const RunHandles&) {});
    ASSERT_NE(label("log_path_label"), nullptr);
    EXPECT_TRUE(label("log_path_label")->isHidden());
    run_events({Error{"Failed to connect to the server."}});
    EXPECT_EQ(label("status_label")->text(), QStringLiteral("Ошибка: Failed to connect to the server."));
    EXPECT_FALSE(label("log_path_label")->isHidden());
    EXPECT_EQ(label("log_path_label")->text(), log_line);
    // Below the error text, and selectable, so it can be copied into a message.
    test::pump(0);
    EXPECT_GT(label("log_path_label")->y(), label("status_label")->y());
    EXPECT_TRUE(label("log_path_label")->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(LogPath, IsNotShownWhenNothingFailed)
{
    run_events({TotalFiles{1}, Checking{1, "a.jar"}, Complete{"All files up to date"}});
    ASSERT_TRUE(test::wait_until([&] { return root->findChild<QPushButton*>("launch_button") != nullptr; }));
    EXPECT_EQ(label("log_path_label"), nullptr);
}

TEST_F(LogPath, StandsOnTheCompletionPageAfterAFailedFile)
{
    run_events({TotalDownloads{2}, Downloading{1, "a.jar"}, Error{"Failed to download a.jar"}, Downloading{2, "b.jar"},
                Complete{"Update completed"}});
    ASSERT_TRUE(test::wait_until([&] { return !root.isNull() && root->findChild<QPushButton*>("launch_button"); }));
    EXPECT_EQ(label("status_label")->text(), QStringLiteral("Установка завершена успешно!"));
    ASSERT_NE(label("log_path_label"), nullptr);
    EXPECT_EQ(label("log_path_label")->text(), log_line);
}

TEST_F(LogPath, StandsBelowTheOfflineNotice)
{
    delete root.data();
    root = create_window(QStringLiteral("640x160"));
    build_offline_notice(root, "auth.example", state.log_file);
    root->show();
    test::pump(0);
    ASSERT_NE(label("log_path_label"), nullptr);
    EXPECT_EQ(label("log_path_label")->text(), log_line);
    EXPECT_TRUE(label("label")->text().startsWith(QStringLiteral("Соединение с интернетом отсутствует.\n")));
    EXPECT_TRUE(label("label")->text().endsWith(QStringLiteral("auth.example. Если вы в Украине, используйте VPN.")));
    EXPECT_GT(label("log_path_label")->y(), label("label")->y());
    // Inside the window, clear of the button row.
    const QPoint bottom = label("log_path_label")->mapTo(root, QPoint(0, label("log_path_label")->height()));
    EXPECT_LT(bottom.y(), root->findChild<QPushButton*>("close_button")->mapTo(root, QPoint(0, 0)).y());
}

TEST_F(LogPath, NoLogFileMeansNoLine)
{
    state.log_file.reset();
    run_events({Error{"Failed to connect to the server."}});
    EXPECT_EQ(label("log_path_label"), nullptr);
    EXPECT_EQ(label("status_label")->text(), QStringLiteral("Ошибка: Failed to connect to the server."));
}

// A home folder longer than the page: the whole line stays the label's text (what a player
// copies), drawn inside the window and clear of the buttons, on every page that shows it.
struct LongPathRow {
    const char* page;
    std::filesystem::path log_file;
    bool wraps;  // else elided in the middle, the whole line in the tooltip
};

class LongLogPath : public LogPath, public ::testing::WithParamInterface<LongPathRow> {};

TEST_P(LongLogPath, FitsThePage)
{
    const LongPathRow& row = GetParam();
    state.log_file = row.log_file;
    const QString whole = QStringLiteral("Журнал установки: ") + QString::fromStdString(row.log_file.string());
    if (std::string_view(row.page) == "offline") {
        delete root.data();
        root = create_window(QStringLiteral("640x160"));
        build_offline_notice(root, "auth.example", state.log_file);
        root->show();
    } else if (std::string_view(row.page) == "progress") {
        run_events({Error{"Failed to connect to the server."}});
    } else {
        run_events({TotalDownloads{1}, Downloading{1, "a.jar"}, Error{"Failed to download a.jar"},
                    Complete{"Update completed"}});
        ASSERT_TRUE(test::wait_until([&] { return !root.isNull() && root->findChild<QPushButton*>("launch_button"); }));
    }
    test::pump(0);
    QLabel* line = label("log_path_label");
    ASSERT_NE(line, nullptr);
    ASSERT_GT(whole.size() * line->fontMetrics().averageCharWidth(), root->width());
    EXPECT_EQ(row.wraps ? line->text() : line->toolTip(), whole);
    if (!row.wraps) {
        EXPECT_TRUE(line->text().endsWith(QStringLiteral(".log"))) << line->text().toStdString();
    }
    EXPECT_TRUE(line->textInteractionFlags() & Qt::TextSelectableByMouse);
    const QRect drawn(line->mapTo(root, QPoint(0, 0)), line->size());
    EXPECT_GE(drawn.left(), 0);
    EXPECT_LE(drawn.right(), root->width() - 1);
    EXPECT_GE(drawn.top(), 0);
    const QPushButton* close = root->findChild<QPushButton*>("close_button");
    EXPECT_LT(drawn.bottom(), close->mapTo(root, QPoint(0, 0)).y());
    // Every line of it fits the label's width: nothing is cut at the label's edge either.
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
}

const std::filesystem::path long_home =
    "/home/a-player-whose-name-is-longer-than-usual/.local/state/velmora/logs/installer-20261218-204105-007.log";
const std::filesystem::path unbreakable_home =
    "/home/aplayerwhosenamehasnowheretobreakbecauseitisoneverylongwordwithoutseparatorsatall"
    "ofanykindwhatsoeverinsideit/.local/state/velmora/logs/installer-20261218-204105-007.log";

INSTANTIATE_TEST_SUITE_P(Pages, LongLogPath,
                         ::testing::Values(LongPathRow{"progress", long_home, true},
                                           LongPathRow{"completion", long_home, true},
                                           LongPathRow{"offline", long_home, true},
                                           LongPathRow{"progress", unbreakable_home, false}),
                         [](const auto& info) { return std::string(info.param.page) + (info.param.wraps ? "Wraps" : "Elides"); });

// The real run against a server whose manifest does not decode, the window closing itself
// three seconds after the error: the file's last line is standard output's last line.
class TimedClose : public test::InstallTest {};

TEST_F(TimedClose, LeavesTheWholeLogInTheFile)
{
    publish("manifest.json", "not JSON");
    test::TempDir logs;
    LogFile file = LogFile::open_new(logs.path(), std::chrono::system_clock::now());
    ASSERT_TRUE(file.is_open()) << file.reason();
    State run_state = state();
    run_state.log_file = file.path();
    std::vector<std::string> standard_output;
    {
        const LogCopy copy(file.stream());
        test::LogCapture capture;
        QPointer<QWidget> window = create_window();
        window->show();
        window_of_state_checking(window, run_state);
        EXPECT_TRUE(test::wait_until([&] { return window.isNull(); }, 20000));
        standard_output = capture.lines();
    }
    std::fflush(file.stream());
    const std::vector<std::string> lines = test::file_lines(file.path());
    ASSERT_FALSE(standard_output.empty());
    ASSERT_EQ(lines.size(), standard_output.size());
    EXPECT_EQ(standard_output.back(), "Failed to decode JSON from manifest.");
    EXPECT_EQ(test::without_time(lines.back()), "[DEBUG] " + standard_output.back());
}

}  // namespace
}  // namespace velmora
