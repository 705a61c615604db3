#include "installer/server/documents.h"

#include "installer/server_path.h"
#include "installer/log.h"
#include "installer/server/http_client.h"

namespace velmora {

FetchResult fetch_json(const std::string& url, std::shared_ptr<const TrustStore> trust)
{
    FetchResult result;
    result.url = url;
    std::string body;
    // A fresh client per document: nothing is kept from one fetch to the next.
    HttpClient client(std::move(trust));
    const TransferResult transfer = client.get(url, [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
    });
    if (transfer.status == TransferStatus::connection_failure) {
        result.outcome = FetchOutcome::connection_failure;
        result.reason = transfer.reason;
        return result;
    }
    if (!transfer.ok()) {
        result.outcome = FetchOutcome::other_failure;
        result.reason = transfer.reason;
        return result;
    }
    result.document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (result.document.is_discarded()) {
        result.outcome = FetchOutcome::decode_failure;
        result.reason = body.empty() ? "empty body" : "the body is not JSON";
        result.document = Json();
        return result;
    }
    result.outcome = FetchOutcome::document;
    return result;
}

FetchResult fetch_document(const ServerSettings& server, std::string_view name)
{
    return fetch_json(server.address_of(name), server.trust);
}

std::string failure_message(const FetchResult& result)
{
    switch (result.outcome) {
    case FetchOutcome::connection_failure: return "Failed to connect to the server.";
    case FetchOutcome::decode_failure: return "Failed to decode JSON from manifest.";
    case FetchOutcome::other_failure: return "Failed to fetch " + result.url + ": " + result.reason;
    case FetchOutcome::document: break;
    }
    return {};
}

namespace {

const Json* member(const Json& object, std::string_view name)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::optional<Json> load_from_json(const Profile& profile, std::string_view file, const Json& manifest,
                                   std::string_view string)
{
    const auto section_name = manifest_section(profile);
    if (!section_name)
        return std::nullopt;
    const Json* section = member(manifest, *section_name);
    const Json* files = section ? member(*section, "files") : nullptr;
    const Json* entry = files ? member(*files, file) : nullptr;
    const Json* value = entry ? member(*entry, string) : nullptr;
    if (value == nullptr || value->is_null())
        return std::nullopt;
    return *value;
}

std::optional<std::string> load_text_from_json(const Profile& profile, std::string_view file, const Json& manifest,
                                               std::string_view string)
{
    auto value = load_from_json(profile, file, manifest, string);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> get_updater(const Profile& profile, const ServerSettings& server,
                                       const std::optional<std::string>& current)
{
    const FetchResult fetched = fetch_document(server, "updater.json");
    if (!fetched.ok()) {
        debug_print(failure_message(fetched));
        return current;
    }
    const Json* section = member(fetched.document, updater_section(profile));
    const Json* run = section ? member(*section, "run") : nullptr;
    if (run == nullptr)
        return current;
    if (!run->is_string()) {
        debug_print("Ignoring the updater name from updater.json: \"run\" is not text.");
        return current;
    }
    const auto name = run->get<std::string>();
    if (!server_path(profile, name)) {
        debug_print("Ignoring the updater name from updater.json: " + name
                    + " does not stay inside the install folder.");
        return current;
    }
    return name;
}

}  // namespace velmora
