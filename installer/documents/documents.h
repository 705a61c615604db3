#pragma once

#include "installer/documents/document_parse.h"
#include "installer/documents/document_table.h"
#include "installer/documents/server_settings.h"
#include "installer/base/profile.h"
#include "installer/server/http_client.h"
#include "installer/server/retry_policy.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// How a fetch of a server document ended.
enum class FetchOutcome {
    document,
    connection_failure,
    decode_failure,
    other_failure,
    /// The installer trusts release keys and the release is not as its signed index states.
    unsigned_release,
};

/// The end of a fetch; `document` holds the parsed document when the outcome says so.
struct FetchResult {
    FetchOutcome outcome = FetchOutcome::other_failure;
    Document document;
    std::string url;
    std::string reason;

    bool ok() const { return outcome == FetchOutcome::document; }
};

/// The body of one GET, held whole.
struct FetchedBody {
    TransferResult transfer;
    std::string body;
    bool too_large = false;  ///< the body passed the limit; the transfer was stopped there
    bool out_of_memory = false;
};

/// GETs `url` with retries and holds the last attempt's body, reading no byte past `limit`.
/// `proxies` are the run's system proxies (ServerSettings::proxies); without, the client asks
/// the system itself.
FetchedBody fetch_body(const std::string& url, std::shared_ptr<const TrustStore> trust, const RetryPolicy& retry,
                       std::size_t limit, std::shared_ptr<SystemProxies> proxies = nullptr);

/// GET a JSON document over HTTPS and parse the whole body. A transient failure of the network
/// or an answer of 408, 429 or 5xx that says "later" is tried again as `retry` allows; the last
/// answer is then parsed whatever its status code. The body is dropped as soon as it is parsed;
/// only the document's table is handed back. `proxies` as for fetch_body.
FetchResult fetch_json(const std::string& url, std::shared_ptr<const TrustStore> trust,
                       const RetryPolicy& retry = default_retry_policy(), std::shared_ptr<SystemProxies> proxies = nullptr);

/// Parses a body by the document rules (read_document): a decode failure (with its reason) for
/// a body that is empty, beyond the document limits or not JSON.
FetchResult parse_document(std::string_view body);

/// Fetches "https://{server}/{name}".
FetchResult fetch_document(const ServerSettings& server, std::string_view name,
                           const RetryPolicy& retry = default_retry_policy());

/// The log line for a failed fetch: the fixed texts for the two classes, a described one otherwise.
std::string failure_message(const FetchResult& result);

/// A field ("url", "filename" or "sha256") of a manifest entry in the profile's section; no
/// value when a member is missing or null.
std::optional<Json> load_from_json(const Profile& profile, std::string_view file, const Document& manifest,
                                   std::string_view string);

/// The "files" object of the profile's section of a manifest; none when the profile has no
/// section or the document holds no such object.
std::optional<DocumentFiles> section_files(const Profile& profile, const Document& manifest);

/// The entry of `file` in the profile's section of `manifest`, if there is one.
DocumentEntry manifest_entry(const Profile& profile, const Document& manifest, std::string_view file);

/// The same field read from an entry already found.
std::optional<Json> load_from_entry(const DocumentEntry& entry, std::string_view string);

/// Like load_from_json, but only a text counts.
std::optional<std::string> load_text_from_json(const Profile& profile, std::string_view file,
                                               const Document& manifest, std::string_view string);

/// Like load_from_entry, but only a text counts.
std::optional<std::string> load_text_from_entry(const DocumentEntry& entry, std::string_view string);

/// The updater's file name in a fetched "updater.json"; none when it names none, names no text,
/// or names a path that leaves the install folder (each logged).
std::optional<std::string> updater_from(const Profile& profile, const Document& updater_document);

}  // namespace velmora
