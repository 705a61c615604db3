#include "installer/ui/completion_page.h"

#include "installer/engine/updater.h"
#include "installer/base/log.h"
#include "installer/ui/button_row.h"
#include "installer/ui/log_path_line.h"
#include "installer/ui/window.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

void window_installation_complete(QWidget* root, State& state, bool files_failed)
{
    clear_window(root);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* status_label = new QLabel(QStringLiteral("Установка завершена успешно!"), root);
    status_label->setObjectName("status_label");
    column->addSpacing(10);
    column->addWidget(status_label, 0, Qt::AlignHCenter);
    if (QLabel* log_line = files_failed ? make_log_path_line(root, state.log_file) : nullptr)
        column->addWidget(log_line, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addStretch(1);

    ButtonRow buttons(root);
    QPushButton* launch = buttons.add(QStringLiteral("Запустить"));
    launch->setObjectName("launch_button");
    QPushButton* close = buttons.add(QStringLiteral("Закрыть"));
    close->setObjectName("close_button");
    QObject::connect(launch, &QPushButton::clicked, root, [root, &state] {
        if (const auto failure = start_updater(state)) {
            debug_print("Failed to launch the updater: " + failure->text());
            return;
        }
        root->close();
    });
    QObject::connect(close, &QPushButton::clicked, root, &QWidget::close);
    show_page(root);
}

}  // namespace velmora
