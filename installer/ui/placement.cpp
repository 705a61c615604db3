#include "installer/ui/placement.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace velmora {

namespace {

// Re-applies the placement whenever the parent is resized or the widget's natural size changes.
// It follows the widget from parent to parent: a page being swapped out leaves its window
// (its parent becomes null) while events queued for it may still arrive, and then there is
// nothing to place it in.
class Placer : public QObject {
public:
    Placer(QWidget* widget, double rel_x, double rel_y, Anchor anchor, int dx, int dy, double relative_width)
        : QObject(widget), widget_(widget), rel_x_(rel_x), rel_y_(rel_y), anchor_(anchor), dx_(dx), dy_(dy),
          relative_width_(relative_width)
    {
        widget->installEventFilter(this);
        watch_parent();
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget_ && event->type() == QEvent::ParentChange)
            watch_parent();
        if ((watched == parent_ && event->type() == QEvent::Resize)
            || (watched == widget_ && event->type() == QEvent::LayoutRequest))
            apply();
        return false;
    }

private:
    void watch_parent()
    {
        if (parent_)
            parent_->removeEventFilter(this);
        parent_ = widget_->parentWidget();
        if (parent_)
            parent_->installEventFilter(this);
    }

    void apply()
    {
        const QWidget* parent = parent_;
        if (parent == nullptr)
            return;
        const QSize natural = widget_->sizeHint().expandedTo(widget_->minimumSizeHint());
        const int width = relative_width_ > 0 ? static_cast<int>(parent->width() * relative_width_ + 0.5)
                                              : natural.width();
        const int height = relative_width_ > 0 ? widget_->heightForWidth(width) > 0 ? widget_->heightForWidth(width)
                                                                                     : natural.height()
                                               : natural.height();
        int x = static_cast<int>(parent->width() * rel_x_ + 0.5) + dx_;
        int y = static_cast<int>(parent->height() * rel_y_ + 0.5) + dy_;
        switch (anchor_) {
        case Anchor::top_left: break;
        case Anchor::centre:
            x -= width / 2;
            y -= height / 2;
            break;
        case Anchor::bottom_right:
            x -= width;
            y -= height;
            break;
        }
        widget_->setGeometry(x, y, width, height);
    }

    QWidget* widget_;
    QPointer<QWidget> parent_;
    double rel_x_, rel_y_;
    Anchor anchor_;
    int dx_, dy_;
    double relative_width_;
};

}  // namespace

void place(QWidget* widget, double rel_x, double rel_y, Anchor anchor, int dx, int dy, double relative_width)
{
    new Placer(widget, rel_x, rel_y, anchor, dx, dy, relative_width);
}

}  // namespace velmora
