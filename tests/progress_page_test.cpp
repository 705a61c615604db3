#include "installer/ui/progress_page.h"
#include "installer/ui/run_control.h"
#include "installer/ui/window.h"
#include "tests/support/log_capture.h"
#include "tests/support/server_fixture.h"
#include "tests/support/ui_helpers.h"

#include <QFrame>
#include <QLabel>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora {
namespace {

const QString wait_line = QStringLiteral("Пожалуйста, не закрывайте это окно и подождите окончания установки...");

class ProgressPageTest : public ::testing::Test {
protected:
    ProgressPageTest()
    {
        state.version = Profile{"posix"};
        state.download_path = "/tmp/velmora-never-used";
        state.updater = "updater";
        root = create_window();
        root->show();
    }
    ~ProgressPageTest() override { delete root.data(); }

    // Builds the page with a stand-in run that sends `events` and returns; the page is looked
    // at once each event has reached it. `runs` counts the runs that returned.
    void start(std::vector<ProgressEvent> events)
    {
        window_of_state_checking(root, state, [this, events](const State&, const RunHandles& run) {
            snapshot();
            since_first_event.start();
            for (const auto& event : events) {
                run.progress_callback(event);
                snapshot();
            }
            ++runs;
        });
    }

    // Bar value, maximum and texts as they stand, read on the window's thread after whatever the
    // run sent before (its reports and this call cross in order).
    void snapshot()
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this] {
                if (root.isNull())
                    return;
                auto* bar = root->findChild<QProgressBar*>("progress");
                seen.push_back(std::to_string(bar->value()) + "/" + std::to_string(bar->maximum()) + " | "
                               + root->findChild<QLabel*>("status_label")->text().toStdString() + " | "
                               + root->findChild<QLabel*>("file_label")->text().toStdString());
            },
            Qt::BlockingQueuedConnection);
    }

    State state;
    QPointer<QWidget> root;
    std::atomic<int> runs = 0;
    std::vector<std::string> seen;
    /// Started just before the run sends its first event.
    QElapsedTimer since_first_event;
};

TEST_F(ProgressPageTest, StartsEmptyWithDisabledButtonsAndRunsAfter100Ms)
{
    start({});
    EXPECT_EQ(runs, 0);
    auto* bar = root->findChild<QProgressBar*>("progress");
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->width(), 300);
    EXPECT_EQ(root->findChild<QLabel*>("status_label")->text(), QStringLiteral("Подготовка к проверке обновлений..."));
    EXPECT_TRUE(root->findChild<QLabel*>("file_label")->text().isEmpty());
    auto* install = root->findChild<QPushButton*>("install_button");
    auto* close = root->findChild<QPushButton*>("close_button");
    EXPECT_EQ(install->text(), QStringLiteral("Установить"));
    EXPECT_EQ(close->text(), QStringLiteral("Закрыть"));
    EXPECT_FALSE(install->isEnabled());
    EXPECT_TRUE(close->isEnabled());  // it stops the run
    QElapsedTimer since_built;
    since_built.start();
    EXPECT_TRUE(test::wait_until([&] { return runs == 1; }));
    // A timer never fires early, however busy the machine is.
    EXPECT_GE(since_built.elapsed(), 99);
    EXPECT_EQ(bar->geometry().top(), 10);
    EXPECT_EQ(bar->geometry().center().x() + (bar->width() % 2 == 0 ? 1 : 0), 320);
    EXPECT_EQ(test::bottom_right(root->findChild<QFrame*>("button_frame")), QPoint(630, 470));
}

TEST_F(ProgressPageTest, ACloseInTheFirst100MsMeansNoRun)
{
    start({});
    root->close();
    EXPECT_TRUE(test::wait_until([&] { return root.isNull(); }));
    // The run's timer belonged to the window: well past its 100 ms, nothing has run.
    test::pump(300);
    EXPECT_EQ(runs, 0);
}

TEST_F(ProgressPageTest, EventsMoveTheBarAndTexts)
{
    start({TotalFiles{2}, Checking{1, "a.jar"}, Checking{2, "b.zip"}, TotalDownloads{1}, Downloading{1, "b.zip"},
           Complete{"Update completed"}, TotalFiles{1}});
    ASSERT_TRUE(test::wait_until([&] { return runs == 1; }));
    const std::string wait = wait_line.toStdString();
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "0/100 | Подготовка к проверке обновлений... | ",
                        "0/2 | Проверка 2 файлов... | ",
                        "1/2 | Проверка 2 файлов... | Проверка: a.jar",
                        "2/2 | Проверка 2 файлов... | Проверка: b.zip",
                        "0/1 | Скачивание 1 файлов... | Проверка: b.zip",
                        "1/1 | Скачивание 1 файлов... | Скачивание: b.zip\n" + wait,
                        "1/1 | Update completed | ",
                        "1/1 | Проверка 1 файлов... | ",
                    }));
}

TEST_F(ProgressPageTest, ACountOfZeroLeavesAnEmptyDeterminateBar)
{
    start({TotalFiles{0}});
    ASSERT_TRUE(test::wait_until([&] { return runs == 1; }));
    auto* bar = root->findChild<QProgressBar*>("progress");
    EXPECT_EQ(bar->value(), 0);
    EXPECT_GT(bar->maximum(), bar->minimum());
}

TEST_F(ProgressPageTest, CompleteShowsTheCompletionPageAfterTheRun)
{
    start({Complete{"All files up to date"}});
    EXPECT_TRUE(test::wait_until([&] { return root->findChild<QPushButton*>("launch_button") != nullptr; }));
    EXPECT_EQ(root->findChild<QProgressBar*>("progress"), nullptr);
}

TEST_F(ProgressPageTest, AnErrorClosesTheWindowThreeSecondsLater)
{
    start({Error{"Failed to download a.jar"}, Error{"Failed to download b.jar"}, Complete{"Update completed"}});
    ASSERT_TRUE(test::wait_until([&] { return runs == 1; }));
    EXPECT_EQ(seen[1], "0/100 | Ошибка: Failed to download a.jar | ");
    EXPECT_EQ(seen[2], "0/100 | Ошибка: Failed to download b.jar | ");
    // The completion page comes first and stays until the close is due.
    EXPECT_TRUE(test::wait_until([&] { return !root.isNull() && root->findChild<QPushButton*>("launch_button"); }));
    EXPECT_TRUE(test::wait_until([&] { return root.isNull(); }, 20000));
    // Timed from the first error, which starts the close, not from when the test saw the run
    // end (on a busy machine that can be later).
    EXPECT_GE(since_first_event.elapsed(), 2990);
}

// A run that goes on, reporting now and then, until the window asks it to stop (or a deadline
// passes, so that a page that never asks fails rather than hangs).
struct LongRun {
    std::atomic<int> reports = 0;
    std::atomic<bool> stopped_by_window = false;
    std::atomic<bool> returned = false;

    void operator()(const RunHandles& run, const std::function<void()>& after_first)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            run.progress_callback(Downloading{++reports, "big.bin"});
            if (reports == 1)
                after_first();
            if (run.cancellation.requested()) {
                stopped_by_window = true;
                break;
            }
        }
        returned = true;
    }
};

TEST_F(ProgressPageTest, CloseStopsTheRunAndTheWindowClosesAfterIt)
{
    for (const bool by_button : {true, false}) {
        if (root.isNull()) {
            root = create_window();
            root->show();
        }
        LongRun run;
        bool alive_when_run_returned = false;
        // Told on the window's thread as the window goes: the run must have returned by then.
        QObject::connect(root, &QObject::destroyed, [&] { alive_when_run_returned = run.returned; });
        QPointer<QWidget> window = root;
        window_of_state_checking(root, state, [&](const State&, const RunHandles& handles) {
            run(handles, [&] {
                // As the player would: a click, or the window's own close, queued like input.
                if (by_button)
                    QMetaObject::invokeMethod(QCoreApplication::instance(),
                                              [window] {
                                                  if (window)
                                                      window->findChild<QPushButton*>("close_button")->click();
                                              },
                                              Qt::QueuedConnection);
                else
                    QMetaObject::invokeMethod(QCoreApplication::instance(),
                                              [window] {
                                                  if (window)
                                                      window->close();
                                              },
                                              Qt::QueuedConnection);
            });
        });
        ASSERT_TRUE(test::wait_until([&] { return run.reports > 0; }));
        EXPECT_TRUE(test::wait_until([&] { return root.isNull(); })) << "by button: " << by_button;
        EXPECT_TRUE(run.stopped_by_window) << "by button: " << by_button;
        EXPECT_TRUE(alive_when_run_returned) << "by button: " << by_button;
    }
}

// After "complete" the run still unpacks and makes the shortcuts: the window takes the player's
// input meanwhile, and a close stops the run there; the window goes only once the run has
// returned.
TEST_F(ProgressPageTest, TheWindowTakesInputWhileTheRunUnpacks)
{
    std::atomic<bool> unpacking = false;
    std::atomic<bool> stopped = false;
    std::atomic<bool> returned = false;
    window_of_state_checking(root, state, [&](const State&, const RunHandles& run) {
        run.progress_callback(Complete{"Update completed"});
        unpacking = true;
        QElapsedTimer clock;
        clock.start();
        while (!run.cancellation.requested() && clock.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopped = run.cancellation.requested();
        returned = true;
    });
    auto* status = root->findChild<QLabel*>("status_label");
    ASSERT_TRUE(test::wait_until([&] { return unpacking && status->text() == QStringLiteral("Update completed"); }));
    bool window_gone_before_return = false;
    QObject::connect(root, &QObject::destroyed, [&] { window_gone_before_return = !returned; });
    root->findChild<QPushButton*>("close_button")->click();
    EXPECT_EQ(status->text(), QStringLiteral("Остановка..."));
    EXPECT_TRUE(test::wait_until([&] { return root.isNull(); }));
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(window_gone_before_return);
}

// A document fetch sends the window nothing for as long as the server is silent: the real run's
// stop check is then the only moment the player's "Закрыть" can be taken.
TEST_F(ProgressPageTest, CloseReachesARunThatWaitsForADocument)
{
    test::TempDir release;
    test::TempDir install;
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
    auto server = test::start_server(release.path());
    ASSERT_TRUE(server->running());
    state.server = ServerSettings{"127.0.0.1", static_cast<std::uint16_t>(server->port()), test::test_trust()};
    state.download_path = install.path() / "velmora";
    test::LogCapture log;
    // The page is built at once and its run starts 100 ms later, from the event loop.
    window_of_state_checking(root, state);
    QPushButton* close = root->findChild<QPushButton*>("close_button");
    ASSERT_NE(close, nullptr);
    // The manifest is asked for and never answered; the player clicks while the run waits.
    // The button lives as long as the window, which stays until the run has returned.
    server->route("/manifest.json", [&, close](const httplib::Request&, httplib::Response& response) {
        QMetaObject::invokeMethod(close, "click", Qt::QueuedConnection);
        std::unique_lock lock(mutex);
        released_changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        response.status = 503;
    });
    const bool window_closed = test::wait_until([&] { return root.isNull(); }, 20000);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    released_changed.notify_all();
    server->stop();
    EXPECT_TRUE(window_closed);
    const auto lines = log.lines();
    EXPECT_TRUE(test::contains(lines, "The install was cancelled.")) << ::testing::PrintToString(lines);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
}

// The close an error schedules waits for the run: closing under it would pull the widgets away.
TEST_F(ProgressPageTest, TheCloseAfterAnErrorWaitsForTheRun)
{
    std::atomic<bool> returned = false;
    bool alive_throughout = false;
    QObject::connect(root, &QObject::destroyed, [&] { alive_throughout = returned; });
    window_of_state_checking(root, state, [&](const State&, const RunHandles& run) {
        run.progress_callback(Error{"Failed to download a.jar"});
        QElapsedTimer clock;
        clock.start();
        int position = 0;
        while (clock.elapsed() < 3500)
            run.progress_callback(Downloading{++position, "b.jar"});
        returned = true;
    });
    EXPECT_TRUE(test::wait_until([&] { return root.isNull(); }));
    EXPECT_TRUE(alive_throughout);
}

TEST_F(ProgressPageTest, EventsAfterTheWindowIsGoneDoNothing)
{
    ProgressCallback kept;
    std::atomic<bool> returned = false;
    window_of_state_checking(root, state, [&](const State&, const RunHandles& run) {
        kept = run.progress_callback;
        returned = true;
    });
    ASSERT_TRUE(test::wait_until([&] { return returned.load(); }));
    delete root.data();
    test::pump(0);
    ASSERT_TRUE(kept);
    kept(TotalFiles{3});
    kept(Error{"late"});
    test::pump(10);
    SUCCEED();
}

// Records what the current-file line showed each time it was painted.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QLabel* label) : label_(label) { label->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted.push_back(label_->text());
        return false;
    }
    QStringList painted;

private:
    QLabel* label_;
};

TEST_F(ProgressPageTest, ChecksArePaintedOncePerFrameAndTheLastAlways)
{
    std::vector<ProgressEvent> events{TotalFiles{3000}};
    for (int i = 1; i <= 3000; ++i)
        events.push_back(Checking{i, "k" + std::to_string(i)});
    events.push_back(TotalDownloads{3});
    for (int i = 1; i <= 3; ++i)
        events.push_back(Downloading{i, "d" + std::to_string(i)});
    window_of_state_checking(root, state, [&](const State&, const RunHandles& run) {
        for (const auto& event : events)
            run.progress_callback(event);
        ++runs;
    });
    PaintRecorder recorder(root->findChild<QLabel*>("file_label"));
    // Until the run's last report is on the page.
    const QString last = QStringLiteral("Скачивание: d3\n") + wait_line;
    ASSERT_TRUE(test::wait_until([&] { return runs == 1 && recorder.painted.contains(last); }));
    const QStringList painted_during_run = recorder.painted;
    // Far fewer paints than checks, yet the last check and every download were drawn.
    const auto checks = painted_during_run.filter(QStringLiteral("Проверка: "));
    EXPECT_LT(checks.size(), 1000);
    ASSERT_FALSE(checks.isEmpty());
    EXPECT_EQ(checks.last(), QStringLiteral("Проверка: k3000"));
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(painted_during_run.contains(QStringLiteral("Скачивание: d%1\n").arg(i) + wait_line)) << i;
}

TEST_F(ProgressPageTest, ALongTransferRepaintsAtMostTenTimesASecond)
{
    clear_window(root);
    ProgressPage page(root, state);
    page.progress_callback(Downloading{1, "big"});
    PaintRecorder recorder(page.file_label());
    // The page is on screen before the transfer starts.
    ASSERT_TRUE(test::wait_until([&] { return !recorder.painted.isEmpty(); }));
    recorder.painted.clear();
    QElapsedTimer clock;
    clock.start();
    int calls = 0;
    while (clock.elapsed() < 450) {
        page.transfer_progress();
        ++calls;
    }
    const qint64 elapsed = clock.elapsed();
    EXPECT_GT(calls, 1000);
    EXPECT_GE(recorder.painted.size(), 1);
    EXPECT_LE(recorder.painted.size(), elapsed / 100 + 1);
}

}  // namespace
}  // namespace velmora
