#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace velmora::test {

LogCapture::LogCapture()
{
    testing::internal::CaptureStdout();
}

LogCapture::~LogCapture()
{
    if (active_)
        testing::internal::GetCapturedStdout();
}

std::vector<std::string> LogCapture::lines()
{
    if (active_) {
        active_ = false;
        std::istringstream in(testing::internal::GetCapturedStdout());
        std::string line;
        while (std::getline(in, line)) {
            constexpr std::string_view prefix = "[DEBUG] ";
            if (line.rfind(prefix, 0) == 0)
                lines_.push_back(line.substr(prefix.size()));
            else
                lines_.push_back("<not a log line> " + line);
        }
    }
    return lines_;
}

bool contains_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& needles)
{
    auto at = lines.begin();
    for (const auto& needle : needles) {
        at = std::find(at, lines.end(), needle);
        if (at == lines.end())
            return false;
        ++at;
    }
    return true;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace velmora::test
