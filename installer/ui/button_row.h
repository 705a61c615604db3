#pragma once

#include <QString>

class QFrame;
class QPushButton;
class QWidget;

namespace velmora {

/// The frame of buttons at the bottom right of every page: its bottom-right corner stands
/// 10 pixels left of and above the window's. Buttons are packed from the right in the
/// order they are added, each with 5 pixels of space on its left.
class ButtonRow {
public:
    explicit ButtonRow(QWidget* root);

    QPushButton* add(const QString& text, bool enabled = true);
    QFrame* frame() const { return frame_; }

private:
    QFrame* frame_;
};

}  // namespace velmora
