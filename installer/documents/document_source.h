#pragma once

#include "installer/documents/documents.h"
#include "installer/documents/release_index.h"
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
/// asked for. With them: only as the publisher's signed index states them. open() fetches the
/// index and checks its signature and expiry; every document must then have exactly the
/// stated length (no byte past it is read) and digest, or the fetch ends as unsigned_release.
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

    /// Signed: fetches and checks the index as of `now`; the failure (unreachable server, or
    /// unsigned_release with the reason) when it does not hold. Unsigned: nothing to do.
    std::optional<FetchResult> open(std::int64_t now = seconds_now());

    /// The index that open() accepted; none when unsigned or not yet opened.
    const std::optional<ReleaseIndex>& index() const { return index_; }

    /// Fetches "https://{server}/{name}" under the source's rule.
    FetchResult fetch(std::string_view name);

    /// Where `name` is fetched from.
    std::string address_of(std::string_view name) const { return base_url_ + "/" + std::string(name); }

private:
    FetchResult fetch_signed(std::string_view name);

    std::string base_url_;
    std::shared_ptr<const TrustStore> trust_;
    std::shared_ptr<SystemProxies> proxies_;
    std::vector<ReleaseKey> keys_;
    RetryPolicy retry_;
    std::optional<ReleaseIndex> index_;
    std::map<std::string, Document, std::less<>> checked_;
};

/// The updater's file name from "updater.json", or `current` when it cannot be had or is unsafe.
std::optional<std::string> get_updater(const Profile& profile, const ServerSettings& server,
                                       const std::optional<std::string>& current,
                                       const RetryPolicy& retry = default_retry_policy());

}  // namespace velmora
