#include "installer/server/documents.h"

#include "installer/server_path.h"
#include "installer/log.h"
#include "installer/server/http_client.h"

namespace velmora {

namespace {

// The deepest nesting of arrays and objects, counted outside strings, so that the parser and
// everything that later walks or copies the value never recurses past the limit.
bool nesting_within(std::string_view body, std::size_t limit)
{
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : body) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

FetchResult parse_document(std::string_view body)
{
    FetchResult result;
    result.outcome = FetchOutcome::decode_failure;
    if (body.empty()) {
        result.reason = "empty body";
        return result;
    }
    if (body.size() > max_document_size) {
        result.reason = "the body is larger than " + std::to_string(max_document_size) + " bytes";
        return result;
    }
    if (!nesting_within(body, max_document_depth)) {
        result.reason = "the body nests deeper than " + std::to_string(max_document_depth) + " levels";
        return result;
    }
    try {
        result.document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    } catch (const std::bad_alloc&) {
        result.document = Json::value_t::discarded;
    }
    if (result.document.is_discarded()) {
        result.reason = "the body is not JSON";
        result.document = Json();
        return result;
    }
    result.outcome = FetchOutcome::document;
    return result;
}

FetchResult fetch_json(const std::string& url, std::shared_ptr<const TrustStore> trust)
{
    std::string body;
    bool too_large = false;
    bool out_of_memory = false;
    // A fresh client per document: nothing is kept from one fetch to the next.
    HttpClient client(std::move(trust));
    const TransferResult transfer = client.get(url, [&](std::string_view chunk) {
        if (chunk.size() > max_document_size - body.size()) {
            too_large = true;
            return false;
        }
        try {
            body.append(chunk);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            return false;
        }
        return true;
    });
    FetchResult result;
    if (too_large || out_of_memory) {
        result.outcome = FetchOutcome::decode_failure;
        result.reason = too_large ? "the body is larger than " + std::to_string(max_document_size) + " bytes"
                                  : "not enough memory for the body";
    } else if (transfer.status == TransferStatus::connection_failure) {
        result.outcome = FetchOutcome::connection_failure;
        result.reason = transfer.reason;
    } else if (!transfer.ok()) {
        result.outcome = FetchOutcome::other_failure;
        result.reason = transfer.reason;
    } else {
        result = parse_document(body);
    }
    result.url = url;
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
    return load_from_entry(manifest_entry(profile, manifest, file), string);
}

const Json* section_files(const Profile& profile, const Json& manifest)
{
    const auto section_name = manifest_section(profile);
    if (!section_name)
        return nullptr;
    const Json* section = member(manifest, *section_name);
    return section ? member(*section, "files") : nullptr;
}

const Json* manifest_entry(const Profile& profile, const Json& manifest, std::string_view file)
{
    const Json* files = section_files(profile, manifest);
    return files ? member(*files, file) : nullptr;
}

std::optional<Json> load_from_entry(const Json* entry, std::string_view string)
{
    const Json* value = entry ? member(*entry, string) : nullptr;
    if (value == nullptr || value->is_null())
        return std::nullopt;
    return *value;
}

std::optional<std::string> load_text_from_entry(const Json* entry, std::string_view string)
{
    auto value = load_from_entry(entry, string);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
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
