#pragma once

#include "installer/documents/documents.h"
#include "installer/documents/release_index.h"
#include "installer/documents/root_document.h"
#include "installer/documents/timestamp_document.h"
#include "installer/documents/server_settings.h"
#include "installer/server/retry_policy.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// Seconds since 1970-01-01 UTC by the system clock.
std::int64_t seconds_now();

/// Where the documents of one start-up or one install run come from.
///
/// Without trusted release keys: straight from the server, each fetched afresh whenever it is
/// asked for. With them: only as the publisher's signed index states them. open() first follows
/// the publisher's roots from the one it is given (the built-in keys when none), one version at
/// a time; where a root was published, it takes the index only as a timestamp signed by the
/// root's timestamp keys names it, signed by a threshold of its release keys. Where none was,
/// the index must be signed by a built-in key, as before roots. Every document must then have
/// exactly the stated length (no byte past it is read) and digest, or the fetch ends as
/// unsigned_release.
/// A document that passed is kept for the rest of the source's life, since the index pins its
/// bytes: a second request could only return the same bytes or fail.
class DocumentSource {
public:
    /// The installer's source: the documents of `server`, signed with its release keys, through
    /// the run's system proxies.
    DocumentSource(const ServerSettings& server, RetryPolicy retry);
    /// Documents at "{base_url}/{name}" (the publisher's check); each client asks the system's
    /// proxy itself.
    DocumentSource(std::string base_url, std::shared_ptr<const TrustStore> trust, std::vector<ReleaseKey> keys,
                   RetryPolicy retry);

    /// True when release keys are trusted, so releases must be signed.
    bool is_signed() const { return !keys_.empty(); }

    /// Signed: follows the roots from `trusted_root` (the newest one the install folder accepted;
    /// none: the built-in keys), then fetches and checks the timestamp and the index as of `now`;
    /// the failure (unreachable server, or unsigned_release with the reason) when they do not
    /// hold. Unsigned: nothing to do.
    std::optional<FetchResult> open(std::int64_t now = seconds_now(),
                                    const std::optional<RootDocument>& trusted_root = std::nullopt);

    /// The index that open() accepted; none when unsigned or not yet opened.
    const std::optional<ReleaseIndex>& index() const { return index_; }

    /// The newest root open() accepted, even where the release was then refused, so that the
    /// next run starts from it: version 0 (the built-in keys) when none was published.
    const RootDocument& root() const { return root_; }

    /// The timestamp that open() accepted; none when unsigned, not yet opened or no root was
    /// published.
    const std::optional<TimestampDocument>& timestamp() const { return timestamp_; }

    /// Fetches "https://{server}/{name}" under the source's rule.
    FetchResult fetch(std::string_view name);

    /// Where `name` is fetched from.
    std::string address_of(std::string_view name) const { return base_url_ + "/" + std::string(name); }

private:
    /// A small signed document's bytes, read no further than `limit`; or how its fetch ended.
    /// `absent` when `may_be_absent` and the server has no such document (404).
    struct SmallBody {
        std::string body;
        std::optional<FetchResult> failure;
        bool absent = false;
    };
    SmallBody fetch_small(std::string_view name, std::size_t limit, const std::string& too_large, bool may_be_absent);
    /// Takes the published roots after root_, one version at a time.
    std::optional<FetchResult> follow_roots();
    /// Before roots: the index alone, signed by a built-in key.
    std::optional<FetchResult> open_index(std::int64_t now);
    /// Under a published root: the timestamp, then the index it names.
    std::optional<FetchResult> open_timestamped(std::int64_t now);
    FetchResult fetch_signed(std::string_view name);

    std::string base_url_;
    std::shared_ptr<const TrustStore> trust_;
    std::shared_ptr<SystemProxies> proxies_;
    std::vector<ReleaseKey> keys_;
    RetryPolicy retry_;
    std::optional<ReleaseIndex> index_;
    RootDocument root_;
    std::optional<TimestampDocument> timestamp_;
    std::map<std::string, Document, std::less<>> checked_;
};

/// The updater's file name from "updater.json", or `current` when it cannot be had or is unsafe.
std::optional<std::string> get_updater(const Profile& profile, const ServerSettings& server,
                                       const std::optional<std::string>& current,
                                       const RetryPolicy& retry = default_retry_policy());

}  // namespace velmora
