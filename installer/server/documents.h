#pragma once

#include "installer/profile.h"
#include "installer/server/server_settings.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// JSON whose objects keep their members in document order.
using Json = nlohmann::ordered_json;

/// How a fetch of a server document ended.
enum class FetchOutcome { document, connection_failure, decode_failure, other_failure };

struct FetchResult {
    FetchOutcome outcome = FetchOutcome::other_failure;
    Json document;
    std::string url;
    std::string reason;

    bool ok() const { return outcome == FetchOutcome::document; }
};

/// Bodies above this size are not documents: the fetch stops and counts as a decode failure.
inline constexpr std::size_t max_document_size = 64 * 1024 * 1024;

/// Arrays and objects nested deeper than this are not documents either.
inline constexpr std::size_t max_document_depth = 512;

/// GET a JSON document over HTTPS and parse the whole body, whatever the status code.
FetchResult fetch_json(const std::string& url, std::shared_ptr<const TrustStore> trust);

/// Parses a body by the document rules: a decode failure (with its reason) for a body that
/// is empty, too large, nested too deep or not JSON.
FetchResult parse_document(std::string_view body);

/// Fetches "https://{server}/{name}".
FetchResult fetch_document(const ServerSettings& server, std::string_view name);

/// The log line for a failed fetch: the fixed texts for the two classes, a described one otherwise.
std::string failure_message(const FetchResult& result);

/// A field of a manifest entry in the profile's section; no value when a member is missing or null.
std::optional<Json> load_from_json(const Profile& profile, std::string_view file, const Json& manifest,
                                   std::string_view string);

/// The "files" member of the profile's section of a manifest, whatever its type; none when
/// the profile has no section or the document does not hold one.
const Json* section_files(const Profile& profile, const Json& manifest);
/// The entry of `file` in the profile's section of `manifest`, if there is one.
const Json* manifest_entry(const Profile& profile, const Json& manifest, std::string_view file);

/// The same field read from an entry already found (a manifest's "files" object is searched
/// by name member by member, so a run over many keys takes each entry once, in order).
std::optional<Json> load_from_entry(const Json* entry, std::string_view string);

/// Like load_from_json, but only a text counts.
std::optional<std::string> load_text_from_json(const Profile& profile, std::string_view file, const Json& manifest,
                                               std::string_view string);

/// Like load_from_entry, but only a text counts.
std::optional<std::string> load_text_from_entry(const Json* entry, std::string_view string);

/// The updater's file name from "updater.json", or `current` when it cannot be had or is unsafe.
std::optional<std::string> get_updater(const Profile& profile, const ServerSettings& server,
                                       const std::optional<std::string>& current);

}  // namespace velmora
