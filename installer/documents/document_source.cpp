#include "installer/documents/document_source.h"

#include "installer/documents/release_trust.h"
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

std::optional<FetchResult> DocumentSource::open(std::int64_t now, const std::optional<RootDocument>& trusted_root)
{
    if (!is_signed())
        return std::nullopt;
    index_.reset();
    timestamp_.reset();
    checked_.clear();
    root_ = trusted_root && trusted_root->version > 0 ? *trusted_root : built_in_root(keys_);
    if (auto failure = follow_roots())
        return failure;
    if (root_.version == 0)
        return open_index(now);
    if (const auto refusal = verify_root_current(root_, now))
        return refused(address_of(root_file_name(root_.version)), refusal->text());
    return open_timestamped(now);
}

DocumentSource::SmallBody DocumentSource::fetch_small(std::string_view name, std::size_t limit,
                                                      const std::string& too_large, bool may_be_absent)
{
    const std::string url = address_of(name);
    SmallBody small;
    FetchedBody fetched = fetch_body(url, trust_, retry_, limit, proxies_);
    if (fetched.transfer.http_status >= 500 || fetched.transfer.http_status == 408 || fetched.transfer.http_status == 429)
        small.failure = answered_later(url, fetched.transfer);
    else if (fetched.too_large)
        small.failure = refused(url, too_large);
    else if (fetched.out_of_memory || !fetched.transfer.ok())
        small.failure = transfer_failure(url, fetched.transfer);
    else if (may_be_absent && fetched.transfer.http_status == 404)
        small.absent = true;
    else if (fetched.transfer.http_status != 200)
        small.failure = refused(url, std::string(name) + " answered HTTP " + std::to_string(fetched.transfer.http_status));
    else
        small.body = std::move(fetched.body);
    return small;
}

std::optional<FetchResult> DocumentSource::follow_roots()
{
    for (std::uint64_t step = 0; step < max_root_steps; ++step) {
        const std::string name = root_file_name(root_.version + 1);
        SmallBody fetched =
            fetch_small(name, max_root_size, name + " is larger than " + std::to_string(max_root_size) + " bytes", true);
        if (fetched.failure)
            return fetched.failure;
        if (fetched.absent)
            return std::nullopt;
        RootRead read = read_root(fetched.body);
        if (!read.root)
            return refused(address_of(name), name + ": " + read.reason);
        if (const auto refusal = verify_root_step(root_, *read.root))
            return refused(address_of(name), refusal->text());
        root_ = std::move(*read.root);
    }
    // The rest of a long chain is taken by the next runs, each from the root this one kept.
    debug_print("Took " + std::to_string(max_root_steps) + " new roots, up to root " + std::to_string(root_.version)
                + "; later ones are taken on the next run.");
    return std::nullopt;
}

std::optional<FetchResult> DocumentSource::open_index(std::int64_t now)
{
    const std::string url = address_of(release_index_name);
    SmallBody fetched = fetch_small(release_index_name, max_release_index_size,
                                    "the index is larger than " + std::to_string(max_release_index_size) + " bytes",
                                    false);
    if (fetched.failure)
        return fetched.failure;
    ReleaseIndexRead read = read_release_index(fetched.body);
    if (!read.index)
        return refused(url, read.reason);
    if (auto refusal = verify_release_index(*read.index, keys_, now))
        return refused(url, refusal->text());
    index_ = std::move(read.index);
    return std::nullopt;
}

std::optional<FetchResult> DocumentSource::open_timestamped(std::int64_t now)
{
    SmallBody stamped = fetch_small(timestamp_name, max_timestamp_size,
                                    "the timestamp is larger than " + std::to_string(max_timestamp_size) + " bytes",
                                    false);
    if (stamped.failure)
        return stamped.failure;
    TimestampRead timestamp = read_timestamp(stamped.body);
    if (!timestamp.timestamp)
        return refused(address_of(timestamp_name), timestamp.reason);
    if (const auto refusal = verify_timestamp(*timestamp.timestamp, root_, now))
        return refused(address_of(timestamp_name), refusal->text());

    // The index is read no further than the length the timestamp names.
    const std::string url = address_of(release_index_name);
    const std::string not_named = std::string(release_index_name) + " is not the index the timestamp names";
    SmallBody fetched = fetch_small(release_index_name, timestamp.timestamp->index.length, not_named, false);
    if (fetched.failure)
        return fetched.failure;
    ReleaseIndexRead read = read_release_index(fetched.body);
    if (!read.index)
        return refused(url, sha256_of_bytes(fetched.body) == timestamp.timestamp->index.sha256 ? read.reason : not_named);
    if (auto refusal = verify_named_index(*timestamp.timestamp, fetched.body, *read.index))
        return refused(url, refusal->text());
    if (auto refusal = verify_release_index(*read.index, root_, now))
        return refused(url, refusal->text());
    timestamp_ = std::move(timestamp.timestamp);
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
