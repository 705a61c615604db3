#include "installer/ui/offline_notice.h"

#include "installer/ui/button_row.h"
#include "installer/ui/log_path_line.h"
#include "installer/ui/placement.h"
#include "installer/ui/window.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

void build_offline_notice(QWidget* root, const std::string& auth_server,
                          const std::optional<std::filesystem::path>& log_file)
{
    auto* notice_frame = new QFrame(root);
    notice_frame->setObjectName("notice_frame");
    auto* notice_layout = new QVBoxLayout(notice_frame);
    notice_layout->setContentsMargins(0, 20, 0, 20);
    notice_layout->setSpacing(0);

    auto* label = new QLabel(notice_frame);
    label->setObjectName("label");
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setText(QStringLiteral("Соединение с интернетом отсутствует.\n"
                                  "Пожалуйста, проверьте ваше подключение и повторите попытку.\n"
                                  "Убедитесь, что вы можете подключиться к ")
                   + QString::fromStdString(auth_server)
                   + QStringLiteral(". Если вы в Украине, используйте VPN."));
    notice_layout->addWidget(label);
    if (QLabel* log_line = make_log_path_line(notice_frame, log_file))
        notice_layout->addWidget(log_line);
    place(notice_frame, 0.5, 0.4, Anchor::centre);

    ButtonRow buttons(root);
    QPushButton* close = buttons.add(QStringLiteral("Закрыть"));
    close->setObjectName("close_button");
    QObject::connect(close, &QPushButton::clicked, root, &QWidget::close);
    show_page(root);
}

}  // namespace velmora
