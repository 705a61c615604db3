#pragma once

#include "installer/documents/root_document.h"
#include "installer/documents/signatures.h"
#include "installer/base/failure.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// The name under which the timestamp is served beside the release index.
inline constexpr std::string_view timestamp_name = "timestamp.json";

/// The largest timestamp read; a real one is well under a kilobyte.
inline constexpr std::size_t max_timestamp_size = 16 * 1024;

/// The online key's short-lived statement of which release index is current: it names the
/// index by release number, digest and length, so that freshness needs no offline key.
struct TimestampDocument {
    /// Grows with every timestamp; an installer refuses one below the last it accepted.
    std::uint64_t version = 0;
    /// Seconds since 1970-01-01 UTC; a day or so after signing.
    std::int64_t expires = 0;
    /// The index it names: its release number, and the digest and length of its exact bytes.
    std::uint64_t release = 0;
    SignedDocument index;
    std::vector<KeySignature> signatures;
};

/// The bytes a timestamp's signatures cover, built from the values.
std::string timestamp_signed_form(const TimestampDocument& timestamp);

/// The timestamp as the publisher serves it (JSON).
std::string timestamp_text(const TimestampDocument& timestamp);

/// Reads a served timestamp strictly (every member known, none twice); the reason when it is
/// not one.
struct TimestampRead {
    std::optional<TimestampDocument> timestamp;
    std::string reason;
};
TimestampRead read_timestamp(std::string_view body);

/// Why the timestamp is refused under `root` at `now`: fewer valid signatures of the root's
/// timestamp keys than its threshold, or expired. None when it holds.
std::optional<Failure> verify_timestamp(const TimestampDocument& timestamp, const RootDocument& root,
                                        std::int64_t now);

}  // namespace velmora
