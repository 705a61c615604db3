#include "installer/documents/documents.h"

#include "installer/base/log.h"
#include "installer/server/http_client.h"
#include "installer/base/server_path.h"

namespace velmora {

FetchResult parse_document(std::string_view body)
{
    FetchResult result;
    DocumentRead read = read_document(body);
    if (!read.document) {
        result.outcome = FetchOutcome::decode_failure;
        result.reason = std::move(read.reason);
        return result;
    }
    result.outcome = FetchOutcome::document;
    result.document = std::move(*read.document);
    return result;
}

FetchedBody fetch_body(const std::string& url, std::shared_ptr<const TrustStore> trust, const RetryPolicy& retry,
                       std::size_t limit, std::shared_ptr<SystemProxies> proxies)
{
    FetchedBody fetched;
    std::string& body = fetched.body;
    // A fresh client per document: nothing is kept from one fetch to the next, but the run's
    // system proxies, which may take seconds to learn.
    HttpClient client(std::move(trust));
    if (proxies)
        client.use_system_proxies(std::move(proxies));
    if (retry.cancellation != nullptr)
        client.stop_when(*retry.cancellation);
    // Only the last attempt's answer is parsed; what an earlier one delivered goes.
    const auto restart = [&] {
        std::string().swap(body);
        fetched.too_large = false;
        fetched.out_of_memory = false;
        return true;
    };
    // A document has a bounded size: its fetch gets a bounded time too.
    const RetryPolicy policy = document_retry_policy(retry);
    fetched.transfer = get_with_retries(client, url, [&](std::string_view chunk) {
        if (chunk.size() > limit - body.size()) {
            fetched.too_large = true;
            return false;
        }
        try {
            body.append(chunk);
        } catch (const std::bad_alloc&) {
            fetched.out_of_memory = true;
            return false;
        }
        return true;
    }, policy, restart);
    return fetched;
}

FetchResult fetch_json(const std::string& url, std::shared_ptr<const TrustStore> trust, const RetryPolicy& retry,
                       std::shared_ptr<SystemProxies> proxies)
{
    FetchedBody fetched = fetch_body(url, std::move(trust), retry, max_document_size, std::move(proxies));
    const TransferResult& transfer = fetched.transfer;
    FetchResult result;
    if (fetched.too_large || fetched.out_of_memory) {
        result.outcome = FetchOutcome::decode_failure;
        result.reason = fetched.too_large ? "the body is larger than " + std::to_string(max_document_size) + " bytes"
                                          : "not enough memory for the body";
    } else if (transfer.status == TransferStatus::connection_failure) {
        result.outcome = FetchOutcome::connection_failure;
        result.reason = transfer.reason;
    } else if (!transfer.ok()) {
        result.outcome = FetchOutcome::other_failure;
        result.reason = transfer.reason;
    } else {
        result = parse_document(fetched.body);
    }
    // The table holds all that is needed: the body goes now, not when the caller is done.
    std::string().swap(fetched.body);
    result.url = url;
    return result;
}

FetchResult fetch_document(const ServerSettings& server, std::string_view name, const RetryPolicy& retry)
{
    return fetch_json(server.address_of(name), server.trust, retry, server.proxies);
}

std::string failure_message(const FetchResult& result)
{
    switch (result.outcome) {
    case FetchOutcome::connection_failure: return "Failed to connect to the server.";
    case FetchOutcome::decode_failure: return "Failed to decode JSON from manifest.";
    case FetchOutcome::other_failure: return "Failed to fetch " + result.url + ": " + result.reason;
    case FetchOutcome::unsigned_release:
        return "The release is not signed by its publisher: " + result.reason + "; nothing was installed.";
    case FetchOutcome::document: break;
    }
    return {};
}

std::optional<Json> load_from_json(const Profile& profile, std::string_view file, const Document& manifest,
                                   std::string_view string)
{
    return load_from_entry(manifest_entry(profile, manifest, file), string);
}

std::optional<DocumentFiles> section_files(const Profile& profile, const Document& manifest)
{
    const auto section_name = manifest_section(profile);
    if (!section_name)
        return std::nullopt;
    return manifest.files(*section_name);
}

DocumentEntry manifest_entry(const Profile& profile, const Document& manifest, std::string_view file)
{
    const auto files = section_files(profile, manifest);
    return files ? files->find(file) : DocumentEntry();
}

std::optional<Json> load_from_entry(const DocumentEntry& entry, std::string_view string)
{
    auto value = entry.field(string);
    if (!value || value->is_null())
        return std::nullopt;
    return value;
}

std::optional<std::string> load_text_from_entry(const DocumentEntry& entry, std::string_view string)
{
    const auto text = entry.text_field(string);
    if (!text)
        return std::nullopt;
    return std::string(*text);
}

std::optional<std::string> load_text_from_json(const Profile& profile, std::string_view file,
                                               const Document& manifest, std::string_view string)
{
    return load_text_from_entry(manifest_entry(profile, manifest, file), string);
}

std::optional<std::string> updater_from(const Profile& profile, const Document& updater_document)
{
    const std::optional<Json> run = updater_document.run(updater_section(profile));
    if (!run)
        return std::nullopt;
    if (!run->is_string()) {
        debug_print("Ignoring the updater name from updater.json: \"run\" is not text.");
        return std::nullopt;
    }
    auto name = run->get<std::string>();
    if (!server_path(profile, name)) {
        debug_print("Ignoring the updater name from updater.json: " + name
                    + " does not stay inside the install folder.");
        return std::nullopt;
    }
    return name;
}

}  // namespace velmora
