#include "installer/ui/uninstall_page.h"

#include "installer/ui/button_row.h"
#include "installer/ui/log_path_line.h"
#include "installer/ui/path_text.h"
#include "installer/ui/placement.h"
#include "installer/ui/run_control.h"
#include "installer/ui/window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Lines that fit the window: the rest are in the log.
constexpr int most_lines_shown = 6;

QString what_goes(const RemovalPreview& preview)
{
    QString text = QStringLiteral("Будет удалено:\n");
    text += QStringLiteral("  • файлы лаунчера, установленные установщиком (%1)\n").arg(preview.files);
    text += QStringLiteral("  • ярлыки и пункты меню Velmora Launcher\n");
    text += QStringLiteral("  • папка установки, если в ней больше ничего не останется");
    if (!preview.folder_exists)
        text += QStringLiteral("\n\nПапка установки не найдена: будут удалены только ярлыки и пункты меню.");
    else if (preview.record != RecordRead::Found::record)
        text += QStringLiteral("\n\nЗапись об установке не найдена: файлы в папке останутся,\n"
                               "будут удалены только ярлыки и пункты меню установщика.");
    return text;
}

QString how_it_went(const RemovalReport& report, bool folder_existed)
{
    if (report.refused)
        return QStringLiteral("С этой папкой уже работает другой установщик.\nЗакройте его и повторите попытку.");
    if (report.not_removed.empty() && folder_existed && !report.folder_removed)
        return QStringLiteral("Удаление завершено.\n"
                              "Папка установки оставлена: в ней остались файлы, которые установщик не устанавливал.");
    if (report.not_removed.empty())
        return QStringLiteral("Удаление завершено.");
    QString text = QStringLiteral("Удаление завершено, но не всё удалось удалить.\n"
                                  "Закройте программы, которые используют эти файлы, и повторите попытку:");
    int shown = 0;
    for (const std::string& line : report.not_removed) {
        if (++shown > most_lines_shown) {
            text += QStringLiteral("\n…");
            break;
        }
        text += QStringLiteral("\n") + QString::fromStdString(line);
    }
    return text;
}

}  // namespace

void window_uninstall(QWidget* root, const RemovalPreview& preview, RemovalRunner runner,
                      const std::optional<std::filesystem::path>& log_file)
{
    auto* frame = new QFrame(root);
    frame->setObjectName("uninstall_frame");
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("Удаление Velmora Launcher из папки:"), frame);
    title->setObjectName("title_label");
    column->addWidget(title);
    auto* folder = new QLabel(frame);
    folder->setObjectName("folder_label");
    folder->setTextFormat(Qt::PlainText);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder->setText(to_qstring(preview.folder));
    column->addWidget(folder);
    auto* contents = new QLabel(frame);
    contents->setObjectName("contents_label");
    contents->setTextFormat(Qt::PlainText);
    contents->setText(what_goes(preview));
    column->addWidget(contents);
    auto* player_files = new QCheckBox(QStringLiteral("Также удалить файлы игрока в этой папке"), frame);
    player_files->setObjectName("player_files_checkbutton");
    player_files->setChecked(false);
    // Without a record nothing in the folder is known as the installer's: the box would empty
    // whatever folder was named.
    const bool player_files_can_go = preview.folder_exists && preview.record == RecordRead::Found::record;
    player_files->setEnabled(player_files_can_go);
    column->addWidget(player_files);
    auto* status = new QLabel(frame);
    status->setObjectName("status_label");
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status->hide();
    column->addWidget(status);
    place(frame, 0.05, 0.05, Anchor::top_left, 0, 0, 0.9);

    ButtonRow buttons(root);
    QPushButton* remove = buttons.add(QStringLiteral("Удалить"));
    remove->setObjectName("remove_button");
    QPushButton* close = buttons.add(QStringLiteral("Закрыть"));
    close->setObjectName("close_button");
    QObject::connect(close, &QPushButton::clicked, root, &QWidget::close);
    auto* control = new RunControl(root, {});
    // What the removal found, shown once it has returned, on the window's thread.
    const auto show_report = [root, frame, column, close, status, log_file,
                              folder_existed = preview.folder_exists](const RemovalReport& report) {
        status->setText(how_it_went(report, folder_existed));
        status->show();
        if (!report.not_removed.empty() || report.refused) {
            if (QLabel* log_line = make_log_path_line(frame, log_file)) {
                column->addWidget(log_line);
                log_line->show();
            }
        }
        close->setEnabled(true);
        frame->adjustSize();
        root->update();
    };
    QObject::connect(remove, &QPushButton::clicked, root, [control, remove, close, player_files, runner, show_report] {
        remove->setEnabled(false);
        player_files->setEnabled(false);
        close->setEnabled(false);
        QPointer<RunControl> page_stands = control;
        control->start([runner, show_report, page_stands, with_player_files = player_files->isChecked()](
                           const Cancellation& cancellation) {
            RemovalReport report = runner(with_player_files, cancellation);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [show_report, page_stands, report = std::move(report)] {
                    if (!page_stands)
                        return;
                    show_report(report);
                    page_stands->ended();
                },
                Qt::QueuedConnection);
        });
    });
    show_page(root);
    status->hide();
}

}  // namespace velmora
