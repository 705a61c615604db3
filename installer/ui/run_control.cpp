#include "installer/ui/run_control.h"

#include <QEvent>
#include <QWidget>

namespace velmora {

RunControl::RunControl(QWidget* root, std::function<void()> stopping)
    : QObject(root), root_(root), stopping_(std::move(stopping))
{
    setObjectName("run_control");
    root->installEventFilter(this);
}

void RunControl::ended()
{
    running_ = false;
    if (stop_requested_ || close_after_run_)
        root_->close();
}

void RunControl::request_stop()
{
    if (!running_) {
        root_->close();
        return;
    }
    close_after_run_ = true;
    if (stop_requested_)
        return;
    stop_requested_ = true;
    if (stopping_)
        stopping_();
}

void RunControl::close_when_idle()
{
    if (running_)
        close_after_run_ = true;
    else
        root_->close();
}

bool RunControl::eventFilter(QObject* watched, QEvent* event)
{
    // Closing the window under a run would pull its widgets away while it still reports to
    // them: the close becomes a stop, and the window closes when the run has returned.
    if (watched == root_ && event->type() == QEvent::Close && running_) {
        event->ignore();
        request_stop();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace velmora
