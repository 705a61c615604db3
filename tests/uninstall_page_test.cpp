#include "installer/ui/uninstall_page.h"
#include "installer/ui/window.h"
#include "tests/support/ui_helpers.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace velmora {
namespace {

class UninstallPage : public ::testing::Test {
protected:
    UninstallPage()
    {
        preview.folder = "/home/player/.local/share/velmora";
        preview.folder_exists = true;
        preview.record = RecordRead::Found::record;
        preview.files = 1234;
    }
    ~UninstallPage() override { delete root.data(); }

    void show(const std::optional<std::filesystem::path>& log_file = std::nullopt)
    {
        root = create_window();
        window_uninstall(
            root, preview,
            [this](bool player_files, const Cancellation&) {
                asked.push_back(player_files);
                return report;
            },
            log_file);
        root->show();
        test::pump(0);
    }

    // Presses Remove and waits until the page says how the removal, on its own thread, went.
    void press_remove()
    {
        find<QPushButton>("remove_button")->click();
        ASSERT_TRUE(test::wait_until([this] { return find<QLabel>("status_label")->isVisible(); }));
    }

    template <class Widget>
    Widget* find(const char* name) const
    {
        return root->findChild<Widget*>(name);
    }

    QString text_of(const char* name) const { return find<QLabel>(name)->text(); }

    RemovalPreview preview;
    RemovalReport report;
    std::vector<bool> asked;
    QPointer<QWidget> root;
};

TEST_F(UninstallPage, SaysWhatGoesAndOffersTheBoxUnticked)
{
    show();
    EXPECT_EQ(text_of("folder_label"), QStringLiteral("/home/player/.local/share/velmora"));
    EXPECT_TRUE(text_of("contents_label").contains(QStringLiteral("(1234)")));
    QCheckBox* box = find<QCheckBox>("player_files_checkbutton");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Также удалить файлы игрока в этой папке"));
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(find<QPushButton>("remove_button")->text(), QStringLiteral("Удалить"));
    EXPECT_EQ(find<QPushButton>("close_button")->text(), QStringLiteral("Закрыть"));
    EXPECT_FALSE(find<QLabel>("status_label")->isVisible());
    EXPECT_TRUE(asked.empty());
}

TEST_F(UninstallPage, RemoveRunsOnceAndSaysItWentThrough)
{
    report.folder_removed = true;
    show();
    press_remove();
    EXPECT_EQ(asked, std::vector<bool>{false});
    EXPECT_TRUE(find<QLabel>("status_label")->isVisible());
    EXPECT_EQ(text_of("status_label"), QStringLiteral("Удаление завершено."));
    EXPECT_FALSE(find<QPushButton>("remove_button")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("close_button")->isEnabled());
    EXPECT_EQ(find<QLabel>("log_path_label"), nullptr);
}

TEST_F(UninstallPage, AFolderThatStaysIsSaid)
{
    show();
    press_remove();
    EXPECT_EQ(text_of("status_label"), QStringLiteral("Удаление завершено.\nПапка установки оставлена: в ней остались "
                                                      "файлы, которые установщик не устанавливал."));
}

TEST_F(UninstallPage, TheTickedBoxAsksForThePlayersFiles)
{
    show();
    find<QCheckBox>("player_files_checkbutton")->setChecked(true);
    press_remove();
    EXPECT_EQ(asked, std::vector<bool>{true});
}

TEST_F(UninstallPage, WhatCouldNotBeRemovedIsNamedWithTheLog)
{
    report.not_removed = {"Cannot remove /home/player/.local/share/velmora/launcher.jar: the file is in use"};
    show(std::filesystem::path("/tmp/velmora-log.txt"));
    press_remove();
    EXPECT_TRUE(text_of("status_label").contains(QStringLiteral("launcher.jar: the file is in use")));
    QLabel* log_line = find<QLabel>("log_path_label");
    ASSERT_NE(log_line, nullptr);
    EXPECT_TRUE(log_line->isVisible());
}

TEST_F(UninstallPage, WithoutARecordItSaysOnlyShortcutsGo)
{
    preview.record = RecordRead::Found::none;
    preview.files = 0;
    show();
    EXPECT_TRUE(text_of("contents_label").contains(QStringLiteral("Запись об установке не найдена")));
    // Nothing in the folder is known as the installer's: the box cannot empty it.
    EXPECT_FALSE(find<QCheckBox>("player_files_checkbutton")->isEnabled());
}

// The window stays responsive while the removal goes on: its close stops the removal, and the
// window goes once the removal has returned.
TEST_F(UninstallPage, ACloseWhileRemovingStopsTheRemovalFirst)
{
    std::atomic<bool> started = false;
    std::atomic<bool> stopped = false;
    std::atomic<bool> returned = false;
    root = create_window();
    window_uninstall(
        root, preview,
        [&](bool, const Cancellation& cancellation) {
            started = true;
            QElapsedTimer clock;
            clock.start();
            while (!cancellation.requested() && clock.elapsed() < 10000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stopped = cancellation.requested();
            returned = true;
            return report;
        },
        std::nullopt);
    root->show();
    bool returned_before_the_window_went = false;
    QObject::connect(root, &QObject::destroyed, [&] { returned_before_the_window_went = returned; });
    find<QPushButton>("remove_button")->click();
    ASSERT_TRUE(test::wait_until([&] { return started.load(); }));
    root->close();
    EXPECT_TRUE(test::wait_until([this] { return root.isNull(); }));
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(returned_before_the_window_went);
}

TEST_F(UninstallPage, CloseClosesTheWindow)
{
    show();
    find<QPushButton>("close_button")->click();
    EXPECT_TRUE(test::wait_until([this] { return root.isNull(); }));
}

}  // namespace
}  // namespace velmora
