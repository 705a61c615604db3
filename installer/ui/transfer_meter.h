#pragma once

#include "installer/engine/progress_events.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace velmora {

/// Turns the states of one download into the short line the progress page shows under the
/// file: how much of how much, the speed (smoothed, so the line does not flicker), the time
/// left; and while a retry is awaited, the countdown to it.
class TransferMeter {
public:
    /// The line for `state` seen at `now_ms` (any steady clock in milliseconds).
    QString line(const TransferState& state, std::int64_t now_ms);

    /// Forgets the download before: the next state starts a new one.
    void reset();

    /// "1,5 МБ", "830 КБ", "120 Б": one decimal where it helps, a decimal comma.
    static QString size_text(std::uint64_t bytes);
    /// "45 с", "3 мин 05 с", "2 ч 10 мин".
    static QString duration_text(std::int64_t seconds);

private:
    std::optional<std::int64_t> sample_ms_;
    std::uint64_t sample_bytes_ = 0;
    std::optional<double> bytes_per_second_;
};

}  // namespace velmora
