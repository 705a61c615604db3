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

RunControl::~RunControl()
{
    if (thread_) {
        cancellation_->request();
        thread_->wait();
    }
}

void RunControl::start(std::function<void(const Cancellation&)> run)
{
    running_ = true;
    thread_.reset(QThread::create([cancellation = cancellation_, run = std::move(run)] { run(*cancellation); }));
    thread_->start();
}

void RunControl::ended()
{
    // The run's last report comes just before its thread ends.
    if (thread_) {
        thread_->wait();
        thread_.reset();
    }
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
    cancellation_->request();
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
    // Closing the window under a run would leave the run nobody to report to and end the
    // process under it: the close becomes a stop, and the window closes when the run has
    // returned.
    if (watched == root_ && event->type() == QEvent::Close && running_) {
        event->ignore();
        request_stop();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace velmora
