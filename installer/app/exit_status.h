#pragma once

#include "installer/engine/run_end.h"

#include <string_view>

namespace velmora {

/// The exit statuses of an unattended run (docs/unattended.md). The window always ends with 0.
namespace exit_status {
inline constexpr int success = 0;
inline constexpr int files_failed = 1;
inline constexpr int bad_arguments = 2;
inline constexpr int unreachable = 3;
inline constexpr int refused = 4;
inline constexpr int folder_unusable = 5;
}  // namespace exit_status

/// An exit status with the word that names it in the result ("installed", "files_failed", …).
struct Outcome {
    int status = exit_status::success;
    std::string_view word;
};

/// How a run that ended as `end`, having sent `errors` error events, is told; `signal` is the
/// stop signal noted meanwhile (POSIX number, 0 for none), which wins: 128 + its number.
Outcome outcome_of(RunEnd end, int errors, int signal);

}  // namespace velmora
