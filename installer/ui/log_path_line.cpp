#include "installer/ui/log_path_line.h"

#include "installer/ui/path_text.h"

#include <QLabel>

namespace velmora {

QLabel* make_log_path_line(QWidget* parent, const std::optional<std::filesystem::path>& log_file)
{
    if (!log_file)
        return nullptr;
    auto* label = new QLabel(QStringLiteral("Журнал установки: ") + to_qstring(*log_file), parent);
    label->setObjectName("log_path_label");
    label->setTextFormat(Qt::PlainText);
    // The player copies the path into a message to support.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

}  // namespace velmora
