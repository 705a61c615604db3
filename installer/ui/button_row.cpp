#include "installer/ui/button_row.h"

#include "installer/ui/placement.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>

namespace velmora {

ButtonRow::ButtonRow(QWidget* root) : frame_(new QFrame(root))
{
    frame_->setObjectName("button_frame");
    auto* layout = new QHBoxLayout(frame_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    place(frame_, 1.0, 1.0, Anchor::bottom_right, -10, -10);
}

QPushButton* ButtonRow::add(const QString& text, bool enabled)
{
    auto* button = new QPushButton(text, frame_);
    button->setEnabled(enabled);
    auto* layout = static_cast<QHBoxLayout*>(frame_->layout());
    // Packing from the right: each new button goes left of the ones before it.
    layout->insertWidget(0, button);
    layout->insertSpacing(0, 5);
    button->show();
    return button;
}

}  // namespace velmora
