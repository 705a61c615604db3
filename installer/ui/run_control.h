#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace velmora {

/// What the player can do to a run from the window while it goes on: the progress page's
/// "Закрыть" and the window's own close ask the run to stop at its next safe point, and the
/// window closes once the run has returned. A close the page itself schedules (after an
/// error) waits for the run the same way. A child of the window, so it outlives the pages.
class RunControl : public QObject {
public:
    /// Watches `root`'s close; `stopping` is told once when a stop is first asked for.
    RunControl(QWidget* root, std::function<void()> stopping);

    /// The run is under way from now until ended().
    void started() { running_ = true; }
    /// The run has returned: a close asked for meanwhile happens now.
    void ended();

    /// Stops the run at its next safe point and closes the window after it; closes at once
    /// when no run goes on.
    void request_stop();
    /// Closes the window, or, while a run goes on, once it has returned.
    void close_when_idle();

    /// Asked by the run: whether it should stop.
    bool stop_requested() const { return stop_requested_; }
    bool running() const { return running_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* root_;
    std::function<void()> stopping_;
    bool running_ = false;
    bool stop_requested_ = false;
    bool close_after_run_ = false;
};

}  // namespace velmora
