#pragma once

#include "installer/documents/release_index.h"
#include "installer/documents/root_document.h"
#include "installer/documents/timestamp_document.h"
#include "installer/base/failure.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

/// Why a release index is refused under a published root at `now`: fewer valid signatures of
/// the root's release keys than its threshold, or expired. None when it holds.
std::optional<Failure> verify_release_index(const ReleaseIndex& index, const RootDocument& root, std::int64_t now);

/// Why the served index is not the one `timestamp` names (another length, digest or release
/// number); none when it is. `body` is the index's exact bytes as served.
std::optional<Failure> verify_named_index(const TimestampDocument& timestamp, std::string_view body,
                                          const ReleaseIndex& index);

}  // namespace velmora
