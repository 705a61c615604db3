#pragma once

#include "installer/base/cancellation.h"
#include "installer/engine/progress_events.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

/// Carries what a run reports from its own thread to the window's, in the order it was sent:
/// every event as it comes, how a transfer stands at most `transfers_per_second` times a
/// second, the updater's name the run checked, and a last word once the run has returned. The
/// window's side takes the reports in its event loop, a batch at a time. A run that reports
/// faster than the window draws (thousands of checks a second) waits while `capacity` reports
/// are still to be taken, so that the window's input never waits behind a long backlog; once
/// its cancellation is set, or the window is gone, it waits no more.
class RunReports : public std::enable_shared_from_this<RunReports> {
public:
    /// What the window does with each report, on the window's thread.
    struct Receiver {
        std::function<void(const ProgressEvent&)> event;
        std::function<void(const TransferState&)> transfer;
        std::function<void(const std::string& updater)> updater_named;
        std::function<void()> ended;
    };

    /// How often a transfer's bytes cross at most: the page draws them ten times a second.
    static constexpr int transfers_per_second = 25;
    /// The reports the run may be ahead of the window.
    static constexpr std::size_t capacity = 64;

    /// Made on the window's thread, whose event loop delivers to `receiver`, for the run that
    /// `cancellation` stops.
    static std::shared_ptr<RunReports> make(Receiver receiver, std::shared_ptr<const Cancellation> cancellation);

    /// From any thread.
    void event(const ProgressEvent& event);
    void transfer(const TransferState& transfer);
    void updater_named(const std::string& updater);
    void ended();

    /// On the window's thread, once the receiver's widgets are gone: later reports go nowhere.
    void detach();

private:
    struct UpdaterNamed {
        std::string updater;
    };
    struct Ended {};
    using Report = std::variant<ProgressEvent, TransferState, UpdaterNamed, Ended>;

    RunReports(Receiver receiver, std::shared_ptr<const Cancellation> cancellation)
        : cancellation_(std::move(cancellation)), receiver_(std::move(receiver))
    {
    }
    void queue(Report report);
    /// On the window's thread: hands the reports queued so far to the receiver.
    void deliver();

    const std::shared_ptr<const Cancellation> cancellation_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::vector<Report> queued_;
    bool delivery_due_ = false;
    /// Written on the window's thread only, under the mutex.
    bool detached_ = false;
    std::chrono::steady_clock::time_point last_transfer_{};
    /// Called on the window's thread only.
    Receiver receiver_;
};

}  // namespace velmora
