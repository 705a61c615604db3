#pragma once

#include "installer/base/cancellation.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

class QWidget;

namespace velmora {

/// A run on a thread of its own, and what the player can do to it from the window while it
/// goes on: the progress page's "Закрыть" and the window's own close (a stop signal closes it
/// too) set the run's cancellation, and the window closes once the run has returned. A close
/// the page itself schedules (after an error) waits for the run the same way. A child of the
/// window, so it outlives the pages. The window's thread only draws and takes input meanwhile.
class RunControl : public QObject {
public:
    /// Watches `root`'s close; `stopping` is told once when a stop is first asked for.
    RunControl(QWidget* root, std::function<void()> stopping);
    /// A window destroyed under a run (never by a close, which waits) asks it to stop and waits
    /// for it, so that nothing outlives what the run was handed.
    ~RunControl() override;

    /// Starts `run` on a thread of its own, handing it the run's one stop check.
    void start(std::function<void(const Cancellation&)> run);
    /// Told on the window's thread once the run has returned and all it reported has been
    /// taken: a close asked for meanwhile happens now.
    void ended();

    /// Stops the run at its next safe point and closes the window after it; closes at once
    /// when no run goes on.
    void request_stop();
    /// Closes the window, or, while a run goes on, once it has returned.
    void close_when_idle();

    bool running() const { return running_; }
    /// The run's one stop check, for what serves the run on the window's side and may outlive
    /// the window (the queue of its reports).
    std::shared_ptr<const Cancellation> cancellation() const { return cancellation_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* root_;
    std::function<void()> stopping_;
    /// Made with the run and read by it until the thread is joined, which the destructor does.
    std::shared_ptr<Cancellation> cancellation_ = std::make_shared<Cancellation>();
    /// A thread of the toolkit's, not a bare one: the run's runtime check starts a process,
    /// whose notifiers need the thread's own event dispatcher.
    std::unique_ptr<QThread> thread_;
    bool running_ = false;
    bool stop_requested_ = false;
    bool close_after_run_ = false;
};

}  // namespace velmora
