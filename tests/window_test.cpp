#include "installer/ui/offline_notice.h"
#include "installer/ui/window.h"
#include "tests/support/log_capture.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace velmora {
namespace {

QPoint bottom_right_in_window(const QWidget* widget)
{
    const QRect geometry = widget->geometry();
    return geometry.topLeft() + QPoint(geometry.width(), geometry.height());
}

TEST(Window, HasTheTitleIconAndAFixedSize)
{
    for (const auto& [size, height] : {std::pair{QStringLiteral("640x480"), 480}, {QStringLiteral("640x160"), 160}}) {
        test::LogCapture log;
        QWidget* root = create_window(size);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(root->windowTitle(), QStringLiteral("Установщик Velmora Launcher"));
        EXPECT_FALSE(root->windowIcon().isNull());
        EXPECT_EQ(root->windowIcon().availableSizes().value(0), QSize(64, 64));
        EXPECT_EQ(root->minimumSize(), QSize(640, height));
        EXPECT_EQ(root->maximumSize(), QSize(640, height));
        // Set on this window only.
        EXPECT_TRUE(QApplication::windowIcon().availableSizes().isEmpty()
                    || QApplication::windowIcon().cacheKey() != root->windowIcon().cacheKey());
        delete root;
    }
}

TEST(Window, UnreadableIconDataIsLoggedAndTheWindowStillComes)
{
    for (const char* bad_icon : {"not base64 at all!", "aGVsbG8="}) {
        test::LogCapture log;
        QWidget* root = create_window(QStringLiteral("640x480"), bad_icon);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Failed to set window icon: ", 0), 0u) << lines[0];
        EXPECT_EQ(root->minimumSize(), QSize(640, 480));
        EXPECT_EQ(root->windowTitle(), QStringLiteral("Установщик Velmora Launcher"));
        delete root;
    }
}

TEST(OfflineNotice, ShowsThreeLinesAndACloseButtonAtTheBottomRight)
{
    QWidget* root = create_window(QStringLiteral("640x160"));
    build_offline_notice(root, "auth.example");
    root->show();
    QApplication::processEvents();

    auto* label = root->findChild<QLabel*>("label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Соединение с интернетом отсутствует.\n"
                                            "Пожалуйста, проверьте ваше подключение и повторите попытку.\n"
                                            "Убедитесь, что вы можете подключиться к auth.example. "
                                            "Если вы в Украине, используйте VPN."));
    auto* notice = root->findChild<QFrame*>("notice_frame");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->geometry().center().x() + (notice->width() % 2 == 0 ? 1 : 0), 320);
    EXPECT_NEAR(notice->geometry().center().y(), 64, 1);
    EXPECT_EQ(label->geometry().top(), 20);
    EXPECT_EQ(notice->height() - label->geometry().bottom() - 1, 20);

    auto* buttons = root->findChild<QFrame*>("button_frame");
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(bottom_right_in_window(buttons), QPoint(630, 150));
    auto* close = root->findChild<QPushButton*>("close_button");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Закрыть"));
    EXPECT_EQ(close->geometry().left(), 5);
    EXPECT_EQ(close->geometry().right() + 1, buttons->width());

    QPointer<QWidget> window = root;
    QTimer::singleShot(0, close, &QPushButton::click);
    EXPECT_EQ(QApplication::exec(), 0);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

TEST(OfflineNotice, AWindowManagerCloseEndsTheLoopToo)
{
    QWidget* root = create_window(QStringLiteral("640x160"));
    build_offline_notice(root, "auth.example");
    root->show();
    QTimer::singleShot(0, root, &QWidget::close);
    EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace velmora
