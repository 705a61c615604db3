#include "installer/ui/transfer_meter.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(TransferMeter, SizesAndDurationsReadAsAPlayerExpects)
{
    const std::vector<std::pair<std::uint64_t, QString>> sizes = {
        {0, "0 Б"}, {120, "120 Б"}, {2048, "2 КБ"}, {MiB * 3 / 2, "1,5 МБ"}, {3 * 1024 * MiB, "3,0 ГБ"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(TransferMeter::size_text(bytes), text) << bytes;
    const std::vector<std::pair<std::int64_t, QString>> durations = {
        {-3, "0 с"}, {45, "45 с"}, {185, "3 мин 05 с"}, {7800, "2 ч 10 мин"}};
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(TransferMeter::duration_text(seconds), text) << seconds;
}

TEST(TransferMeter, ShowsSpeedAndTimeLeftSmoothedAndTheRetryCountdown)
{
    TransferMeter meter;
    const std::optional<std::uint64_t> total = 10 * MiB;
    // No speed before half a second has been measured.
    EXPECT_EQ(meter.line({0, total, std::nullopt}, 0), "0 Б из 10,0 МБ");
    EXPECT_EQ(meter.line({MiB / 2, total, std::nullopt}, 200), "512 КБ из 10,0 МБ");
    EXPECT_EQ(meter.line({MiB, total, std::nullopt}, 500), "1,0 МБ из 10,0 МБ · 2,0 МБ/с · осталось 5 с");
    // Slower for the next half second (1.2 MB/s): the shown speed moves only part of the way.
    EXPECT_EQ(meter.line({MiB * 8 / 5, total, std::nullopt}, 1000),
              "1,6 МБ из 10,0 МБ · 1,8 МБ/с · осталось 5 с");
    // Waiting to try again: the countdown, in whole seconds rounded up.
    EXPECT_EQ(meter.line({MiB * 8 / 5, total, std::chrono::milliseconds(3200)}, 1100),
              "Связь прервалась, повтор через 4 с");
    // Without a known size: what arrived and the speed.
    meter.reset();
    EXPECT_EQ(meter.line({0, std::nullopt, std::nullopt}, 0), "0 Б");
    EXPECT_EQ(meter.line({MiB, std::nullopt, std::nullopt}, 1000), "1,0 МБ · 1,0 МБ/с");
}

}  // namespace
}  // namespace velmora
