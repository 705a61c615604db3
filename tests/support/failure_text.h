#pragma once

#include "installer/base/failure.h"

#include <optional>
#include <string>

namespace velmora::test {

/// A failure as its log line says it, or none: tests compare it with the exact text a player
/// or a log reader sees.
inline std::optional<std::string> text_of(const std::optional<Failure>& failure)
{
    return failure ? std::optional<std::string>(failure->text()) : std::nullopt;
}

}  // namespace velmora::test
