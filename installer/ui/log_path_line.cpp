#include "installer/ui/log_path_line.h"

#include "installer/ui/path_text.h"

#include <QLabel>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// The width of the widest line `text` takes when wrapped at `width` as a label wraps it: more
// than `width` when a run of the text has nowhere to break (a Windows path breaks after no
// backslash).
int widest_wrapped_line(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        widest = std::max(widest, static_cast<int>(std::ceil(line.naturalTextWidth())));
    }
    layout.endLayout();
    return widest;
}

}  // namespace

QLabel* make_log_path_line(QWidget* parent, const std::optional<std::filesystem::path>& log_file)
{
    if (!log_file)
        return nullptr;
    const QString text = QStringLiteral("Журнал установки: ") + to_qstring(*log_file);
    auto* label = new QLabel(text, parent);
    label->setObjectName("log_path_label");
    label->setTextFormat(Qt::PlainText);
    // The player copies the path into a message to support.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    const int width = std::min(log_path_line_width, label->fontMetrics().horizontalAdvance(text) + 1);
    if (widest_wrapped_line(text, label->font(), width) > width) {
        // Only where wrapping cannot help: the middle gives way, the whole line stays in the tooltip.
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, width));
        label->setToolTip(text);
    } else {
        // The toolkit breaks a wrapped line after a "/", a space or a hyphen. The size is fixed
        // here, since a centred label in a layout would otherwise take its one-line width.
        label->setWordWrap(true);
    }
    label->setFixedSize(width, label->heightForWidth(width) > 0 ? label->heightForWidth(width)
                                                                 : label->sizeHint().height());
    return label;
}

}  // namespace velmora
