#pragma once

#include "installer/base/cancellation.h"
#include "installer/engine/progress_events.h"
#include "installer/engine/state.h"
#include "installer/ui/run_control.h"
#include "installer/ui/transfer_meter.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QWidget;

namespace velmora {

/// What the page hands the run it starts: where the run's reports go (they cross to the
/// window's thread) and its one stop check.
struct RunHandles {
    ProgressCallback progress_callback;
    TransferProgress transfer_progress;
    /// Told the updater's name when the run's checked documents name another.
    std::function<void(const std::string&)> updater_named;
    const Cancellation& cancellation;
};

/// Runs an install on the run's own thread: the real one, or a stand-in in tests.
using InstallRunner = std::function<void(const State&, const RunHandles&)>;

/// The widgets of the progress page and the receiver of the run's events, on the window's thread.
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

    /// The run's thread and the player's way to stop it from the window (see RunControl).
    RunControl* run_control() const { return control_; }

    /// The run has returned and all it reported is on the page: the completion page follows
    /// now if the run completed, and a close asked for meanwhile happens.
    void run_ended();

    /// How long a frame lasts: flushes closer together than this are skipped.
    static constexpr qint64 frame_interval_ms = 16;

private:
    /// Puts the last check, held since it came, on the bar and the file line.
    void show_pending_check();
    void flush();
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
    bool file_label_unfitted_ = false;
    /// A check not yet on the widgets: a run checks thousands of files a second, and setting
    /// the widgets for each cost the run more than a core. Only the check a frame shows is set.
    std::optional<Checking> pending_check_;
    RunControl* control_;
    bool completed_ = false;
    bool error_seen_ = false;
};

/// Replaces the options page by the progress page and starts the run 100 ms later, on a thread
/// of its own whose reports the window takes in its event loop.
void window_of_state_checking(QWidget* root, State& state, InstallRunner runner = {});

}  // namespace velmora
