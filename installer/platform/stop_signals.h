#pragma once

#include "installer/base/cancellation.h"

namespace velmora {

/// While one lives, Ctrl-C and a termination request no longer end the process at once: the
/// first is noted and sets `cancellation`, for a run to stop at its next safe point (POSIX:
/// SIGINT and SIGTERM; Windows: the console's Ctrl-C and Ctrl-Break). A second one ends the
/// process as before, so that a run that cannot stop can still be ended. One at a time; the
/// cancellation must outlive it.
class StopSignals {
public:
    explicit StopSignals(Cancellation& cancellation);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// The signal noted first, as its POSIX number (2 for Ctrl-C, 15 for a termination
    /// request or Ctrl-Break), or 0 when none came.
    int received() const;
};

}  // namespace velmora
