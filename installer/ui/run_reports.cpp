#include "installer/ui/run_reports.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace velmora {

std::shared_ptr<RunReports> RunReports::make(Receiver receiver, std::shared_ptr<const Cancellation> cancellation)
{
    return std::shared_ptr<RunReports>(new RunReports(std::move(receiver), std::move(cancellation)));
}

void RunReports::event(const ProgressEvent& event)
{
    queue(event);
}

void RunReports::transfer(const TransferState& transfer)
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        // A state still waiting for the window is only older news: the new one takes its place.
        if (!queued_.empty() && std::holds_alternative<TransferState>(queued_.back())) {
            queued_.back() = transfer;
            return;
        }
        if (now - last_transfer_ < std::chrono::milliseconds(1000 / transfers_per_second))
            return;
        last_transfer_ = now;
    }
    queue(transfer);
}

void RunReports::updater_named(const std::string& updater)
{
    queue(UpdaterNamed{updater});
}

void RunReports::ended()
{
    queue(Ended{});
}

void RunReports::detach()
{
    {
        std::lock_guard lock(mutex_);
        // The receiver stays: detach may be called from inside one of its own calls.
        detached_ = true;
    }
    room_.notify_all();
}

void RunReports::queue(Report report)
{
    {
        std::unique_lock lock(mutex_);
        // A set cancellation wakes nobody: the wait looks at it again now and then.
        while (queued_.size() >= capacity && !detached_ && !cancellation_->requested())
            room_.wait_for(lock, std::chrono::milliseconds(100));
        queued_.push_back(std::move(report));
        if (delivery_due_)
            return;
        delivery_due_ = true;
    }
    // The application object lives on the window's thread for as long as any window does; the
    // reports are kept alive by the call until it has run.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = shared_from_this()] { self->deliver(); }, Qt::QueuedConnection);
}

void RunReports::deliver()
{
    std::vector<Report> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queued_);
        delivery_due_ = false;
    }
    room_.notify_all();
    for (const Report& report : batch) {
        // A receiver may end the page (the run's end closes the window): what follows goes nowhere.
        if (detached_)
            return;
        std::visit(Overloaded{
                       [&](const ProgressEvent& event) {
                           if (receiver_.event)
                               receiver_.event(event);
                       },
                       [&](const TransferState& transfer) {
                           if (receiver_.transfer)
                               receiver_.transfer(transfer);
                       },
                       [&](const UpdaterNamed& named) {
                           if (receiver_.updater_named)
                               receiver_.updater_named(named.updater);
                       },
                       [&](const Ended&) {
                           detach();
                           if (receiver_.ended)
                               receiver_.ended();
                       },
                   },
                   report);
    }
}

}  // namespace velmora
