#include "installer/documents/document_source.h"

#include "installer/base/log.h"

#include <chrono>

namespace velmora {

namespace {

FetchResult refused(std::string url, std::string reason)
{
    FetchResult result;
    result.outcome = FetchOutcome::unsigned_release;
    result.url = std::move(url);
    result.reason = std::move(reason);
    return result;
}

// How a fetch that got no whole body ends, by the same classes as an unsigned fetch.
FetchResult transfer_failure(std::string url, const TransferResult& transfer)
{
    FetchResult result;
    result.outcome = transfer.status == TransferStatus::connection_failure ? FetchOutcome::connection_failure
                                                                            : FetchOutcome::other_failure;
    result.url = std::move(url);
    result.reason = transfer.reason;
    return result;
}

// A server that says "later" even after the retries is unavailable, not unsigned.
FetchResult answered_later(std::string url, const TransferResult& transfer)
{
    FetchResult result;
    result.outcome = FetchOutcome::other_failure;
    result.url = std::move(url);
    result.reason = "the server answered HTTP " + std::to_string(transfer.http_status);
    return result;
}

}  // namespace

std::int64_t seconds_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

DocumentSource::DocumentSource(const ServerSettings& server, RetryPolicy retry)
    : DocumentSource(server.base_address(), server.trust, server.release_keys, std::move(retry))
{
    proxies_ = server.proxies;
}

DocumentSource::DocumentSource(std::string base_url, std::shared_ptr<const TrustStore> trust,
                               std::vector<ReleaseKey> keys, RetryPolicy retry)
    : base_url_(std::move(base_url)), trust_(std::move(trust)), keys_(std::move(keys)), retry_(std::move(retry))
{
    while (!base_url_.empty() && base_url_.back() == '/')
        base_url_.pop_back();
}

std::optional<FetchResult> DocumentSource::open(std::int64_t now)
{
    if (!is_signed())
        return std::nullopt;
    index_.reset();
    checked_.clear();
    const std::string url = address_of(release_index_name);
    FetchedBody fetched = fetch_body(url, trust_, retry_, max_release_index_size, proxies_);
    if (fetched.transfer.http_status >= 500 || fetched.transfer.http_status == 408 || fetched.transfer.http_status == 429)
        return answered_later(url, fetched.transfer);
    if (fetched.too_large)
        return refused(url, "the index is larger than " + std::to_string(max_release_index_size) + " bytes");
    if (fetched.out_of_memory || !fetched.transfer.ok())
        return transfer_failure(url, fetched.transfer);
    if (fetched.transfer.http_status != 200)
        return refused(url, std::string(release_index_name) + " answered HTTP "
                                + std::to_string(fetched.transfer.http_status));
    ReleaseIndexRead read = read_release_index(fetched.body);
    if (!read.index)
        return refused(url, read.reason);
    if (auto refusal = verify_release_index(*read.index, keys_, now))
        return refused(url, refusal->text());
    index_ = std::move(read.index);
    return std::nullopt;
}

FetchResult DocumentSource::fetch(std::string_view name)
{
    if (!is_signed())
        return fetch_json(address_of(name), trust_, retry_, proxies_);
    return fetch_signed(name);
}

FetchResult DocumentSource::fetch_signed(std::string_view name)
{
    const std::string url = address_of(name);
    if (!index_)
        return refused(url, "its index was not checked before " + std::string(name));
    if (const auto kept = checked_.find(name); kept != checked_.end()) {
        FetchResult result;
        result.outcome = FetchOutcome::document;
        result.document = kept->second;
        result.url = url;
        return result;
    }
    const auto stated = index_->documents.find(name);
    if (stated == index_->documents.end())
        return refused(url, "the index does not list " + std::string(name));
    const SignedDocument& expected = stated->second;

    FetchedBody fetched = fetch_body(url, trust_, retry_, expected.length, proxies_);
    // The status first: an error page says nothing about the release, however long it is.
    if (fetched.transfer.http_status != 0 && fetched.transfer.http_status != 200) {
        FetchResult result;
        result.outcome = FetchOutcome::other_failure;
        result.url = url;
        result.reason = "the server answered HTTP " + std::to_string(fetched.transfer.http_status);
        return result;
    }
    if (fetched.too_large)
        return refused(url, std::string(name) + " is longer than the " + std::to_string(expected.length)
                                + " bytes its index states");
    if (fetched.out_of_memory || !fetched.transfer.ok())
        return transfer_failure(url, fetched.transfer);
    if (fetched.body.size() != expected.length)
        return refused(url, std::string(name) + " is " + std::to_string(fetched.body.size()) + " bytes, its index states "
                                + std::to_string(expected.length));
    if (sha256_of_bytes(fetched.body) != expected.sha256)
        return refused(url, std::string(name) + " does not match the digest its index states");

    FetchResult result = parse_document(fetched.body);
    std::string().swap(fetched.body);
    result.url = url;
    if (result.ok())
        checked_.emplace(std::string(name), result.document);
    return result;
}

std::optional<std::string> get_updater(const Profile& profile, const ServerSettings& server,
                                       const std::optional<std::string>& current, const RetryPolicy& retry)
{
    DocumentSource source(server, retry);
    if (const auto refused = source.open()) {
        debug_print(failure_message(*refused));
        return current;
    }
    const FetchResult fetched = source.fetch("updater.json");
    if (!fetched.ok()) {
        debug_print(failure_message(fetched));
        return current;
    }
    if (auto name = updater_from(profile, fetched.document))
        return name;
    return current;
}

}  // namespace velmora
