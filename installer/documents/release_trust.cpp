#include "installer/documents/release_trust.h"

namespace velmora {

std::optional<Failure> verify_release_index(const ReleaseIndex& index, const RootDocument& root, std::int64_t now)
{
    // Each signature covers the form with its own key's line, so that the first one stays
    // what installers built before roots check.
    if (auto refusal = threshold_refusal(root.keys, root.release, "release", all_signatures(index),
                                         [&](const std::string& key_id) { return signed_form(index, key_id); },
                                         "the index", root_said(root)))
        return refusal;
    if (now >= index.expires)
        return Failure{"the index expired on " + utc_text(index.expires)};
    return std::nullopt;
}

std::optional<Failure> verify_named_index(const TimestampDocument& timestamp, std::string_view body,
                                          const ReleaseIndex& index)
{
    if (body.size() != timestamp.index.length || sha256_of_bytes(body) != timestamp.index.sha256)
        return Failure{std::string(release_index_name) + " is not the index the timestamp names"};
    if (index.release != timestamp.release)
        return Failure{"the timestamp names release " + std::to_string(timestamp.release) + ", the index is release "
                       + std::to_string(index.release)};
    return std::nullopt;
}

}  // namespace velmora
