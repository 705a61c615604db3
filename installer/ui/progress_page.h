#pragma once

#include "installer/engine/progress_events.h"
#include "installer/engine/state.h"
#include "installer/ui/run_control.h"
#include "installer/ui/transfer_meter.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QWidget;

namespace velmora {

/// Runs an install: the real one, or a stand-in in tests.
using InstallRunner = std::function<void(const State&, const ProgressCallback&)>;

/// The widgets of the progress page and the receiver of the run's events.
class ProgressPage {
public:
    /// Builds the page's widgets in the empty window.
    ProgressPage(QWidget* root, State& state);

    /// Changes the page for one event; redraws at once after `checking` and `downloading`.
    void progress_callback(const ProgressEvent& event);

    QProgressBar* progress() const { return progress_; }
    QLabel* status_label() const { return status_label_; }
    QLabel* file_label() const { return file_label_; }
    int total_files() const { return total_files_; }
    int current_file() const { return current_file_; }

    /// Repaints, at most ten times a second, while a long transfer runs between events.
    void transfer_progress();
    /// The same, showing how the transfer stands (of how much, speed, time left, or the
    /// countdown to a retry) in the line under the file.
    void transfer_progress(const TransferState& state);

    QLabel* transfer_label() const { return transfer_label_; }
    /// The log file's path under the error text; hidden until an `error` comes.
    QLabel* log_path_label() const { return log_path_label_; }

    /// The player's way to stop the run from the window (see RunControl).
    RunControl* run_control() const { return control_; }

    /// The run's stop check: whether the player asked the run to stop. Takes the player's
    /// input first (at most ten times a second), since the run may have nothing to report
    /// for a long while (a document fetch, a pause before a retry) and asks only this.
    bool stop_requested();

    /// How long a frame lasts: flushes closer together than this are skipped.
    static constexpr qint64 frame_interval_ms = 16;

private:
    /// Puts the last check, held since it came, on the bar and the file line.
    void show_pending_check();
    void flush();
    /// Lets the window take the player's input while the run goes on.
    void take_input();
    void flush_if_a_frame_has_passed();
    void set_bar(int value, int maximum);
    void set_file_text(const QString& text);
    void fit_file_label();

    QWidget* root_;
    State& state_;
    QProgressBar* progress_;
    QLabel* status_label_;
    QLabel* file_label_;
    QLabel* transfer_label_;
    QLabel* log_path_label_;
    TransferMeter meter_;
    QElapsedTimer clock_;
    int value_ = 0;
    int maximum_ = 100;
    int total_files_ = 0;
    int current_file_ = 0;
    QElapsedTimer since_flush_;
    QElapsedTimer since_input_;
    bool file_label_unfitted_ = false;
    /// A check not yet on the widgets: a run checks thousands of files a second, and setting
    /// the widgets for each cost the run more than a core. Only the check a frame shows is set.
    std::optional<Checking> pending_check_;
    QPointer<RunControl> control_;
    bool completed_ = false;
    bool error_seen_ = false;
};

/// Replaces the options page by the progress page and starts the run 100 ms later.
void window_of_state_checking(QWidget* root, State& state, InstallRunner runner = {});

}  // namespace velmora
