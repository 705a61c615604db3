#pragma once

#include <chrono>
#include <functional>

namespace velmora {

/// How long a file operation waits for another program to let go of the file.
inline constexpr std::chrono::milliseconds held_file_patience{10000};

/// Runs a file operation that another program may briefly hold the file against (an antivirus
/// scan, the search indexer, a launcher still running). On Windows a sharing or lock violation,
/// or access denied, is tried again with growing waits (50 ms doubling, at most 1 s each) until
/// `patience` has passed; elsewhere, where holding a file does not block these operations, it
/// runs once. Gives the last attempt's result; the system's error stays set for the caller.
bool retry_while_held(const std::function<bool()>& operation,
                      std::chrono::milliseconds patience = held_file_patience);

}  // namespace velmora
