#pragma once

#include <string>
#include <vector>

namespace velmora::test {

/// Captures the diagnostic log (standard output) while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// The messages logged so far, without the "[DEBUG] " prefix; ends the capture.
    std::vector<std::string> lines();

private:
    bool active_ = true;
    std::vector<std::string> lines_;
};

/// True when `needles` appear in `lines` in this order (not necessarily next to each other).
bool contains_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& needles);

/// True when `line` appears in `lines`.
bool contains(const std::vector<std::string>& lines, const std::string& line);

}  // namespace velmora::test
