#include "installer/ui/options_page.h"

#include "installer/base/log.h"
#include "installer/ui/button_row.h"
#include "installer/ui/path_text.h"
#include "installer/ui/placement.h"
#include "installer/ui/progress_page.h"
#include "installer/ui/window.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr const char* install_folder_name = "velmora";

// "a/velmora/" has the last component "velmora", as the user reads it.
std::filesystem::path without_trailing_separators(std::filesystem::path path)
{
    while (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

bool ends_in_install_folder_name(const std::filesystem::path& path)
{
    return without_trailing_separators(path).filename() == install_folder_name;
}

QCheckBox* bound_check_button(QWidget* parent, const QString& text, bool& value)
{
    auto* button = new QCheckBox(text, parent);
    button->setChecked(value);
    QObject::connect(button, &QCheckBox::toggled, [&value](bool checked) { value = checked; });
    return button;
}

}  // namespace

std::optional<std::filesystem::path> qt_directory_chooser(QWidget* parent, const QString& title,
                                                          const std::filesystem::path& start)
{
    const QString chosen = QFileDialog::getExistingDirectory(parent, title, to_qstring(start));
    if (chosen.isEmpty())
        return std::nullopt;
    return to_path(chosen);
}

std::filesystem::path get_path(State& state, const QLineEdit& entry)
{
    const QString text = entry.text();
    if (!text.isEmpty())
        state.download_path = to_path(text);
    return state.download_path;
}

void choice_path(State& state, QLineEdit& entry, const DirectoryChooser& chooser)
{
    get_path(state, entry);
    debug_print("Current download path: " + render(state.download_path));

    const std::filesystem::path start = ends_in_install_folder_name(state.download_path)
                                            ? without_trailing_separators(state.download_path).parent_path()
                                            : state.download_path;
    const auto chosen = chooser(entry.window(), QStringLiteral("Select Download Directory"), start);
    if (!chosen) {
        debug_print("Download path isn't changed");
        return;
    }
    state.download_path = ends_in_install_folder_name(*chosen) ? *chosen : *chosen / install_folder_name;
    entry.setText(to_qstring(state.download_path));
    debug_print("Download path set to: " + render(state.download_path));
}

void window_p1(QWidget* root, State& state, DirectoryChooser chooser, InstallRunner runner)
{
    auto* label = new QLabel(root);
    label->setObjectName("label");
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setText(QStringLiteral("Установщик создаст папку с лаунчером в заданном расположении и ярлыки.\n"
                                  "Более никаких данных лаунчер не изменяет."));
    place(label, 0.05, 0.05, Anchor::top_left);

    auto* checkbox = new QFrame(root);
    checkbox->setObjectName("checkbox");
    auto* checks = new QVBoxLayout(checkbox);
    checks->setContentsMargins(0, 0, 0, 0);
    checks->setSpacing(0);
    state.add_start_menu = true;
    auto* start_menu = bound_check_button(checkbox, QStringLiteral("Добавить ярлык в меню пуск"), state.add_start_menu);
    start_menu->setObjectName("add_start_menu_checkbutton");
    checks->addWidget(start_menu, 0, Qt::AlignLeft);
    state.add_desktop = true;
    auto* desktop = bound_check_button(checkbox, QStringLiteral("Добавить ярлык на рабочий стол"), state.add_desktop);
    desktop->setObjectName("add_desktop_checkbutton");
    checks->addWidget(desktop, 0, Qt::AlignLeft);
    place(checkbox, 0.05, 0.2, Anchor::top_left);

    auto* center_frame = new QFrame(root);
    center_frame->setObjectName("center_frame");
    center_frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    center_frame->setLineWidth(1);
    auto* row = new QHBoxLayout(center_frame);
    row->setContentsMargins(15, 15, 15, 15);
    row->setSpacing(0);
    auto* path_label = new QLabel(QStringLiteral("Пусть установки:"), center_frame);
    path_label->setObjectName("path_label");
    row->addWidget(path_label, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    auto* entry = new QLineEdit(center_frame);
    entry->setObjectName("entry");
    row->addWidget(entry, 1, Qt::AlignVCenter);
    row->addSpacing(5);
    entry->setText(to_qstring(state.download_path));
    auto* chooser_button = new QPushButton(QStringLiteral("Выбрать путь..."), center_frame);
    chooser_button->setObjectName("chooser_button");
    row->addWidget(chooser_button, 0, Qt::AlignVCenter);
    QObject::connect(chooser_button, &QPushButton::clicked,
                     [&state, entry, chooser] { choice_path(state, *entry, chooser); });
    place(center_frame, 0.5, 0.65, Anchor::centre, 0, 0, 0.9);

    ButtonRow buttons(root);
    QPushButton* install = buttons.add(QStringLiteral("Установить"));
    install->setObjectName("install_button");
    QPushButton* close = buttons.add(QStringLiteral("Закрыть"));
    close->setObjectName("close_button");
    QObject::connect(install, &QPushButton::clicked, root, [root, &state, entry, runner] {
        // What the field shows is what gets installed to.
        get_path(state, *entry);
        window_of_state_checking(root, state, runner);
    });
    QObject::connect(close, &QPushButton::clicked, root, &QWidget::close);
    show_page(root);
}

}  // namespace velmora
