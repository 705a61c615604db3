#include "installer/ui/options_page.h"
#include "installer/ui/window.h"
#include "tests/support/log_capture.h"
#include "tests/support/ui_helpers.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>

namespace velmora {
namespace {

using Strings = std::vector<std::string>;

// Answers the directory chooser as a user would, and remembers what it was asked.
struct ChooserStandIn {
    std::optional<std::filesystem::path> answer;
    QString title;
    std::optional<std::filesystem::path> start;

    DirectoryChooser seam()
    {
        return [this](QWidget*, const QString& t, const std::filesystem::path& s) {
            title = t;
            start = s;
            return answer;
        };
    }
};

class OptionsPage : public ::testing::Test {
protected:
    OptionsPage()
    {
        state.version = Profile{"posix"};
        state.download_path = "/home/u/.local/share/velmora";
        state.updater = "updater";
        root = create_window();
        window_p1(root, state, chooser.seam(), [this](const State&, const RunHandles&) { ++runs; });
        root->show();
        test::pump(0);
    }
    ~OptionsPage() override { delete root.data(); }

    template <class T>
    T* find(const char* name) const
    {
        return root->findChild<T*>(name);
    }

    State state;
    ChooserStandIn chooser;
    QPointer<QWidget> root;
    std::atomic<int> runs = 0;
};

TEST_F(OptionsPage, ShowsTheTextsAndDefaults)
{
    EXPECT_EQ(find<QLabel>("label")->text(),
              QStringLiteral("Установщик создаст папку с лаунчером в заданном расположении и ярлыки.\n"
                             "Более никаких данных лаунчер не изменяет."));
    EXPECT_EQ(find<QCheckBox>("add_start_menu_checkbutton")->text(), QStringLiteral("Добавить ярлык в меню пуск"));
    EXPECT_EQ(find<QCheckBox>("add_desktop_checkbutton")->text(), QStringLiteral("Добавить ярлык на рабочий стол"));
    EXPECT_TRUE(find<QCheckBox>("add_start_menu_checkbutton")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("add_desktop_checkbutton")->isChecked());
    EXPECT_EQ(find<QLabel>("path_label")->text(), QStringLiteral("Пусть установки:"));
    EXPECT_EQ(find<QLineEdit>("entry")->text(), QStringLiteral("/home/u/.local/share/velmora"));
    EXPECT_EQ(find<QPushButton>("chooser_button")->text(), QStringLiteral("Выбрать путь..."));
    EXPECT_EQ(find<QPushButton>("install_button")->text(), QStringLiteral("Установить"));
    EXPECT_EQ(find<QPushButton>("close_button")->text(), QStringLiteral("Закрыть"));
}

TEST_F(OptionsPage, PlacesItsWidgetsAsDesigned)
{
    EXPECT_EQ(find<QLabel>("label")->geometry().topLeft(), QPoint(32, 24));
    EXPECT_EQ(find<QFrame>("checkbox")->geometry().topLeft(), QPoint(32, 96));
    auto* checkbox = find<QFrame>("checkbox");
    EXPECT_EQ(find<QCheckBox>("add_start_menu_checkbutton")->geometry().left(), 0);
    EXPECT_LT(find<QCheckBox>("add_start_menu_checkbutton")->geometry().top(),
              find<QCheckBox>("add_desktop_checkbutton")->geometry().top());
    EXPECT_EQ(find<QCheckBox>("add_desktop_checkbutton")->geometry().left(), 0);
    EXPECT_LE(find<QCheckBox>("add_desktop_checkbutton")->geometry().bottom(), checkbox->height());

    auto* center = find<QFrame>("center_frame");
    EXPECT_EQ(center->width(), 576);
    EXPECT_EQ(center->geometry().left(), 32);
    EXPECT_NEAR(center->geometry().top() + center->height() / 2.0, 312, 1);
    EXPECT_EQ(center->frameWidth(), 1);
    auto* path_label = find<QLabel>("path_label");
    auto* entry = find<QLineEdit>("entry");
    auto* chooser_button = find<QPushButton>("chooser_button");
    EXPECT_EQ(path_label->geometry().left(), 1 + 15);
    EXPECT_EQ(entry->geometry().left(), path_label->geometry().right() + 1 + 5);
    EXPECT_EQ(chooser_button->geometry().left(), entry->geometry().right() + 1 + 5);
    EXPECT_EQ(chooser_button->geometry().right() + 1, center->width() - 1 - 15);
    for (QWidget* w : {static_cast<QWidget*>(path_label), static_cast<QWidget*>(entry),
                       static_cast<QWidget*>(chooser_button)})
        EXPECT_NEAR(w->geometry().center().y(), center->height() / 2.0, 1);

    auto* buttons = find<QFrame>("button_frame");
    EXPECT_EQ(test::bottom_right(buttons), QPoint(630, 470));
    auto* install = find<QPushButton>("install_button");
    auto* close = find<QPushButton>("close_button");
    EXPECT_EQ(install->geometry().right() + 1, buttons->width());
    EXPECT_EQ(install->geometry().left(), close->geometry().right() + 1 + 5);
    EXPECT_EQ(close->geometry().left(), 5);
}

TEST_F(OptionsPage, CheckButtonsAreBoundAndOutliveThePage)
{
    find<QCheckBox>("add_desktop_checkbutton")->click();
    EXPECT_FALSE(state.add_desktop);
    EXPECT_TRUE(state.add_start_menu);
    find<QCheckBox>("add_start_menu_checkbutton")->click();
    find<QPushButton>("install_button")->click();
    test::pump(0);
    EXPECT_EQ(find<QCheckBox>("add_desktop_checkbutton"), nullptr);
    EXPECT_FALSE(state.add_desktop);
    EXPECT_FALSE(state.add_start_menu);
}

TEST_F(OptionsPage, InstallTakesTheTypedPath)
{
    find<QLineEdit>("entry")->setText("/opt/games/velmora");
    find<QPushButton>("install_button")->click();
    EXPECT_EQ(state.download_path, std::filesystem::path("/opt/games/velmora"));
    EXPECT_TRUE(test::wait_until([this] { return runs == 1; }));
}

TEST_F(OptionsPage, CloseDestroysTheWindow)
{
    find<QPushButton>("close_button")->click();
    EXPECT_TRUE(test::wait_until([this] { return root.isNull(); }));
}

// Events that the toolkit queues for a page's widgets just before the page is swapped out:
// the swap must leave none of them to reach a widget that is half gone.
struct SwapCase {
    friend void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::function<void(QWidget* root)> before_install;
};

class PageSwap : public ::testing::TestWithParam<SwapCase> {};

TEST_P(PageSwap, QueuedEventsNeverReachTheOldPage)
{
    State state;
    state.version = Profile{"posix"};
    state.download_path = "/home/u/.local/share/velmora";
    state.updater = "updater";
    std::atomic<int> runs = 0;
    QPointer<QWidget> root = create_window();
    window_p1(root, state, {}, [&runs](const State&, const RunHandles&) { ++runs; });
    root->show();
    GetParam().before_install(root);
    root->findChild<QPushButton*>("install_button")->click();
    EXPECT_TRUE(test::wait_until([&] { return runs == 1; }));
    ASSERT_FALSE(root.isNull());
    EXPECT_EQ(root->findChild<QLineEdit*>("entry"), nullptr);
    EXPECT_EQ(test::bottom_right(root->findChild<QFrame*>("button_frame")), QPoint(630, 470));
    delete root.data();
}

void post_layout_requests(QWidget* root)
{
    for (QWidget* widget : root->findChildren<QWidget*>())
        QCoreApplication::postEvent(widget, new QEvent(QEvent::LayoutRequest));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageSwap,
    ::testing::Values(SwapCase{"install_in_the_first_pass_after_show", [](QWidget*) {}},
                      SwapCase{"layout_requests_queued", post_layout_requests},
                      SwapCase{"font_changed_just_before", [](QWidget* root) {
                                   QFont font = root->font();
                                   font.setPointSize(font.pointSize() + 3);
                                   root->setFont(font);
                               }},
                      SwapCase{"style_sheet_changed_just_before",
                               [](QWidget* root) { root->setStyleSheet("QPushButton { padding: 7px; }"); }}),
    [](const auto& info) { return info.param.name; });

struct ChooserCase {
    friend void PrintTo(const ChooserCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    QString field;
    std::optional<std::filesystem::path> answer;
    std::filesystem::path start;
    std::filesystem::path result;
    Strings log;
};

class Chooser : public OptionsPage, public ::testing::WithParamInterface<ChooserCase> {};

TEST_P(Chooser, SettlesTheInstallFolder)
{
    const ChooserCase& c = GetParam();
    find<QLineEdit>("entry")->setText(c.field);
    chooser.answer = c.answer;
    test::LogCapture log;
    find<QPushButton>("chooser_button")->click();
    EXPECT_EQ(log.lines(), c.log);
    EXPECT_EQ(chooser.title, QStringLiteral("Select Download Directory"));
    EXPECT_EQ(chooser.start, c.start);
    EXPECT_EQ(state.download_path, c.result);
    EXPECT_EQ(find<QLineEdit>("entry")->text().toStdString(), c.answer ? c.result.string() : c.field.toStdString());
}

const std::filesystem::path default_path = "/home/u/.local/share/velmora";

INSTANTIATE_TEST_SUITE_P(
    Cases, Chooser,
    ::testing::Values(
        ChooserCase{"default_opens_at_the_parent", "/home/u/.local/share/velmora", std::filesystem::path("/data"),
                    "/home/u/.local/share", "/data/velmora",
                    {"Current download path: /home/u/.local/share/velmora", "Download path set to: /data/velmora"}},
        ChooserCase{"empty_field_keeps_the_path", "", std::nullopt, "/home/u/.local/share", default_path,
                    {"Current download path: /home/u/.local/share/velmora", "Download path isn't changed"}},
        ChooserCase{"blanks_are_a_path", "  ", std::nullopt, "  ", "  ",
                    {"Current download path:   ", "Download path isn't changed"}},
        ChooserCase{"trailing_separator", "/srv/velmora/", std::nullopt, "/srv", "/srv/velmora/",
                    {"Current download path: /srv/velmora/", "Download path isn't changed"}},
        ChooserCase{"folder_named_velmora", "/x", std::filesystem::path("/games/velmora"), "/x", "/games/velmora",
                    {"Current download path: /x", "Download path set to: /games/velmora"}},
        ChooserCase{"other_case_gets_a_velmora_inside", "/x", std::filesystem::path("/games/Velmora"), "/x",
                    "/games/Velmora/velmora",
                    {"Current download path: /x", "Download path set to: /games/Velmora/velmora"}},
        ChooserCase{"filesystem_root", "/x", std::filesystem::path("/"), "/x", "/velmora",
                    {"Current download path: /x", "Download path set to: /velmora"}},
        ChooserCase{"cancel_after_typing", "/typed/path", std::nullopt, "/typed/path", "/typed/path",
                    {"Current download path: /typed/path", "Download path isn't changed"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
