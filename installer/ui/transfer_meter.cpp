#include "installer/ui/transfer_meter.h"

#include <cmath>

namespace velmora {

namespace {

// Speeds are measured over at least this long, and each measure moves the shown speed by this
// share: quick enough to follow a change of line, calm enough to read.
constexpr std::int64_t sample_interval_ms = 500;
constexpr double smoothing = 0.3;

QString with_comma(double value)
{
    return QString::number(value, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

}  // namespace

QString TransferMeter::size_text(std::uint64_t bytes)
{
    constexpr double kilobyte = 1024.0;
    constexpr double megabyte = kilobyte * 1024.0;
    constexpr double gigabyte = megabyte * 1024.0;
    const auto value = static_cast<double>(bytes);
    if (value >= gigabyte)
        return with_comma(value / gigabyte) + QStringLiteral(" ГБ");
    if (value >= megabyte)
        return with_comma(value / megabyte) + QStringLiteral(" МБ");
    if (value >= kilobyte)
        return QString::number(std::llround(value / kilobyte)) + QStringLiteral(" КБ");
    return QString::number(bytes) + QStringLiteral(" Б");
}

QString TransferMeter::duration_text(std::int64_t seconds)
{
    seconds = std::max<std::int64_t>(seconds, 0);
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral(" с");
    if (seconds < 3600)
        return QStringLiteral("%1 мин %2 с").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 ч %2 мин").arg(seconds / 3600).arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
}

void TransferMeter::reset()
{
    sample_ms_.reset();
    sample_bytes_ = 0;
    bytes_per_second_.reset();
}

QString TransferMeter::line(const TransferState& state, std::int64_t now_ms)
{
    if (state.retry_in) {
        // The wait is shown in whole seconds, rounded up: "0 с" would read as already done.
        const auto left = (state.retry_in->count() + 999) / 1000;
        return QStringLiteral("Связь прервалась, повтор через ") + duration_text(left);
    }
    if (!sample_ms_ || state.received < sample_bytes_) {
        sample_ms_ = now_ms;
        sample_bytes_ = state.received;
    } else if (now_ms - *sample_ms_ >= sample_interval_ms) {
        const double seconds = static_cast<double>(now_ms - *sample_ms_) / 1000.0;
        const double measured = static_cast<double>(state.received - sample_bytes_) / seconds;
        bytes_per_second_ = bytes_per_second_ ? *bytes_per_second_ + smoothing * (measured - *bytes_per_second_) : measured;
        sample_ms_ = now_ms;
        sample_bytes_ = state.received;
    }
    QString text = size_text(state.received);
    if (state.total && *state.total >= state.received)
        text += QStringLiteral(" из ") + size_text(*state.total);
    if (bytes_per_second_) {
        text += QStringLiteral(" · ") + size_text(static_cast<std::uint64_t>(*bytes_per_second_)) + QStringLiteral("/с");
        if (state.total && *state.total > state.received && *bytes_per_second_ >= 1.0) {
            const double left = static_cast<double>(*state.total - state.received) / *bytes_per_second_;
            // A crawl against a huge file would pass what an integer holds: a year is plenty.
            constexpr double longest = 365.0 * 24 * 3600;
            text += QStringLiteral(" · осталось ") + duration_text(static_cast<std::int64_t>(std::ceil(std::min(left, longest))));
        }
    }
    return text;
}

}  // namespace velmora
