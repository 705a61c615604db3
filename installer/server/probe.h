#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velmora {

/// True when a TCP connection to `port` of `host` opens: each resolved address is tried in
/// turn, each attempt limited to `attempt_limit`. Nothing is sent; no proxy, no TLS, no log.
bool has_internet_connection(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds attempt_limit = std::chrono::seconds(2));

}  // namespace velmora
