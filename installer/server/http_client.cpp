#include "installer/server/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

namespace {

constexpr long max_redirects = 10;

void ensure_curl_initialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the headers of the answer being received say; reset at each new answer (redirects,
// "100 Continue").
struct AnswerHeaders {
    long status = 0;
    std::string etag;
    std::string last_modified;
    std::string content_encoding;
    std::optional<std::uint64_t> range_start;
    std::optional<std::uint64_t> range_last;
    std::optional<std::uint64_t> range_complete;
};

struct Transfer {
    const BodySink* sink = nullptr;
    const RangeRequest* range = nullptr;
    /// The bytes a bounded range asked for; none for the rest of the body.
    std::optional<std::uint64_t> length;
    const std::function<bool(std::uint64_t)>* length_check = nullptr;
    CURL* curl = nullptr;
    AnswerHeaders headers;
    bool body_started = false;
    bool range_refused = false;
    bool restarted = false;
    const Cancellation* cancellation = nullptr;
    curl_off_t body_bytes = 0;
    bool sink_failed = false;
    bool stopped = false;
    std::chrono::milliseconds stall_limit{0};
    /// Bytes each whole window must bring; at least one.
    curl_off_t window_minimum = 1;
    std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
    curl_off_t window_start_bytes = 0;
    curl_off_t received = 0;
    bool stalled = false;
    curl_off_t stalled_window_bytes = 0;
};

std::string trimmed(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

// Whether the codings a Content-Encoding names change the bytes: any but "identity" (and
// "none", which libcurl takes the same way), in any case.
bool is_coded(std::string_view codings)
{
    while (!codings.empty()) {
        const std::size_t comma = codings.find(',');
        std::string token = trimmed(codings.substr(0, comma));
        for (char& c : token)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!token.empty() && token != "identity" && token != "none")
            return true;
        codings.remove_prefix(comma == std::string_view::npos ? codings.size() : comma + 1);
    }
    return false;
}

bool named(std::string_view line, std::string_view name)
{
    if (line.size() <= name.size() || line[name.size()] != ':')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
            return false;
    }
    return true;
}

std::size_t read_header_line(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    AnswerHeaders& headers = transfer->headers;
    if (line.starts_with("HTTP/")) {
        headers = AnswerHeaders{};
        const auto space = line.find(' ');
        if (space != std::string_view::npos)
            headers.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    } else if (named(line, "etag")) {
        headers.etag = trimmed(line.substr(5));
    } else if (named(line, "last-modified")) {
        headers.last_modified = trimmed(line.substr(14));
    } else if (named(line, "content-encoding")) {
        // Every line counts, as libcurl undoes every coding they name.
        const std::string value = trimmed(line.substr(17));
        if (!value.empty())
            headers.content_encoding += (headers.content_encoding.empty() ? "" : ", ") + value;
    } else if (named(line, "content-range")) {
        // "bytes {first}-{last}/{length}"; anything else leaves the range unknown.
        const std::string value = trimmed(line.substr(14));
        unsigned long long first = 0;
        unsigned long long last = 0;
        unsigned long long complete = 0;
        char end = 0;
        if (std::sscanf(value.c_str(), "bytes %llu-%llu/%llu%c", &first, &last, &complete, &end) == 3
            && first <= last && last < complete) {
            headers.range_start = first;
            headers.range_last = last;
            headers.range_complete = complete;
        }
    }
    return size * count;
}

// Answers that say "try later"; a range request answered so keeps what the caller holds.
bool asks_for_later(long status)
{
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Nothing may unwind through libcurl's C frames: a header that cannot be kept ends the transfer.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user)
{
    try {
        return read_header_line(data, size, count, user);
    } catch (...) {
        return 0;
    }
}

// Before the first byte of a body asked for by range: a 206 must continue where the caller
// stands; a 200 replaces everything the caller kept; any other answer is not the file's.
bool accept_range_answer(Transfer& transfer)
{
    const RangeRequest& range = *transfer.range;
    const AnswerHeaders& headers = transfer.headers;
    if (headers.status == 206) {
        // The rest of the same bytes, uncoded, and (where the server names one) the same ETag.
        const bool coded = is_coded(headers.content_encoding);
        const bool other_tag = range.validator.starts_with("\"") && !headers.etag.empty() && headers.etag != range.validator;
        const bool bounded_as_asked = !transfer.length || headers.range_last == range.offset + *transfer.length - 1;
        return headers.range_start == range.offset && bounded_as_asked && !coded && !other_tag;
    }
    if (headers.status == 200) {
        transfer.restarted = true;
        // Nothing may unwind through libcurl's C frames; a caller that throws gave up.
        try {
            return !range.from_zero || range.from_zero();
        } catch (...) {
            return false;
        }
    }
    return false;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!transfer->body_started) {
        transfer->body_started = true;
        if (transfer->range != nullptr && !accept_range_answer(*transfer)) {
            transfer->range_refused = true;
            return CURL_WRITEFUNC_ERROR;
        }
        curl_off_t announced = -1;
        const bool undone = is_coded(transfer->headers.content_encoding);
        if (!undone && transfer->length_check != nullptr && *transfer->length_check
            && curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK
            && announced >= 0) {
            bool room = false;
            try {
                room = (*transfer->length_check)(static_cast<std::uint64_t>(announced));
            } catch (...) {
                room = false;
            }
            if (!room) {
                transfer->sink_failed = true;
                return CURL_WRITEFUNC_ERROR;
            }
        }
    }
    transfer->body_bytes += static_cast<curl_off_t>(length);
    // No exception may unwind through libcurl's C frames; a receiver that throws gave up.
    bool accepted = false;
    try {
        accepted = (*transfer->sink)(std::string_view(data, length));
    } catch (...) {
        accepted = false;
    }
    if (!accepted) {
        transfer->sink_failed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// libcurl calls this whenever data moves and about once a second while none does.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    // The speed is judged over whole windows of its own, never as an average since the start,
    // so that a server that stops sending, or trickles, is noticed one window later however
    // fast it was before; and never per byte, so that a byte now and then cannot hold it.
    const auto now = std::chrono::steady_clock::now();
    transfer->received = received;
    if (now - transfer->window_start >= transfer->stall_limit) {
        const curl_off_t brought = received - transfer->window_start_bytes;
        if (brought < transfer->window_minimum) {
            transfer->stalled = true;
            transfer->stalled_window_bytes = brought;
            return 1;
        }
        transfer->window_start = now;
        transfer->window_start_bytes = received;
    }
    transfer->stopped = transfer->cancellation != nullptr && transfer->cancellation->requested();
    return transfer->stopped ? 1 : 0;
}

// Only the installer's own roots may vouch for a server, never the system's store.
CURLcode install_trust_store(CURL*, void* ssl_ctx, void* user)
{
    const auto* trust = static_cast<const TrustStore*>(user);
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), trust->share());
    return CURLE_OK;
}

// Failures of the network that the next attempt may not meet. A certificate the roots do not
// vouch for, a refused address or a redirect loop stays what it is however often it is tried.
bool is_transient(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    // A resolver that fails once (a dropped UDP answer, a network that is just coming up) is
    // as ordinary as a reset connection.
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return true;
    default:
        return false;
    }
}

bool is_connection_failure(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PROXY:
        return true;
    default:
        return false;
    }
}

// Judges the answer to a range: a 206 must be the whole rest it asked for, and an answer that
// is neither the rest nor the whole body ends the attempt. A "later" keeps what the caller holds
// for the next attempt; anything else (416, another range, an error page) means the next
// attempt starts from byte 0. True when `result` is then the attempt's end.
bool judge_range_answer(Transfer& transfer, CURLcode code, const RangeRequest& range, TransferResult& result)
{
    const bool bounded = transfer.length.has_value();
    const bool ranged = range.offset > 0 || bounded;
    // "bytes {first}-{last}" of a bounded range, as asked.
    const std::string asked = bounded ? "bytes " + std::to_string(range.offset) + "-"
                                            + std::to_string(range.offset + *transfer.length - 1)
                                      : std::string();
    const AnswerHeaders& headers = transfer.headers;
    // A 206 with a body must also be the whole rest the range asked for.
    if (ranged && code == CURLE_OK && headers.status == 206 && !transfer.range_refused
        && (!transfer.body_started || !headers.range_last || !headers.range_complete
            || static_cast<std::uint64_t>(transfer.body_bytes) != *headers.range_last - range.offset + 1
            || (!bounded && *headers.range_last + 1 != *headers.range_complete))) {
        if (!transfer.body_started)
            transfer.range_refused = true;  // never checked against the offset: not the rest
        else {
            result.status = TransferStatus::broken_body;
            result.transient = true;
            result.reason = (bounded ? "the range of " + asked : "the range from byte " + std::to_string(range.offset))
                            + " ended short of its stated end";
            return true;
        }
    }
    result.continued = ranged && headers.status == 206 && !transfer.range_refused;
    const bool range_answered = !ranged || headers.status == 200 || (headers.status == 206 && !transfer.range_refused);
    if (!range_answered && (code == CURLE_OK || transfer.range_refused)) {
        result.status = TransferStatus::broken_body;
        result.transient = true;
        if (asks_for_later(headers.status)) {
            result.reason = "the server answered with status " + std::to_string(headers.status);
        } else {
            result.range_refused = true;
            result.reason = (bounded ? "the server did not send " + asked
                                     : "the server did not continue from byte " + std::to_string(range.offset))
                            + " (status " + std::to_string(headers.status) + ")";
        }
        return true;
    }
    return false;
}

// Why a transfer that libcurl did not complete ended, and whether another attempt may help.
void judge_failure(CURL* curl, CURLcode code, const Transfer& transfer, const char* error_text,
                   std::chrono::milliseconds stall_limit,
                   const std::optional<std::chrono::steady_clock::time_point>& deadline, TransferResult& result)
{
    result.reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    const auto limit = stall_limit.count();
    const auto spoken = [](long long ms) {
        return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    };
    if (transfer.stalled) {
        result.status = transfer.received > 0 ? TransferStatus::broken_body : TransferStatus::connection_failure;
        result.reason = transfer.stalled_window_bytes == 0
                            ? "no data arrived for " + spoken(limit)
                            : "only " + std::to_string(transfer.stalled_window_bytes) + " bytes arrived in "
                                  + spoken(limit);
        result.transient = true;
        return;
    }
    // libcurl counts the time from its own start, a moment after the deadline was turned into
    // a duration: a timeout that close to it is the deadline's.
    if (code == CURLE_OPERATION_TIMEDOUT && deadline
        && std::chrono::steady_clock::now() + std::chrono::milliseconds(100) >= *deadline) {
        result.status = transfer.received > 0 ? TransferStatus::broken_body : TransferStatus::connection_failure;
        result.reason = "the time allowed for it ran out";
        result.transient = true;
        return;
    }
    if (transfer.sink_failed || transfer.range_refused)
        result.status = TransferStatus::sink_failed;
    else if (transfer.stopped)
        result.status = TransferStatus::stopped;
    else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        result.status = TransferStatus::refused_address;
        result.reason = "only https addresses are allowed (" + result.reason + ")";
    } else if (code == CURLE_PARTIAL_FILE || transfer.body_bytes > 0)
        result.status = TransferStatus::broken_body;
    else if (is_connection_failure(code))
        result.status = TransferStatus::connection_failure;
    else
        result.status = TransferStatus::other_failure;
    if (!transfer.sink_failed && !transfer.stopped && is_transient(code)) {
        // A handshake that failed on the certificate is no network fault, whatever code it gave.
        long verify_result = 0;
        curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify_result);
        result.transient = verify_result == 0;
    }
}

}  // namespace

struct HttpClient::Handle {
    CURL* curl;
    char error[CURL_ERROR_SIZE] = {};

    Handle() : curl(curl_easy_init()) {}
    ~Handle() { curl_easy_cleanup(curl); }
};

HttpClient::HttpClient(std::shared_ptr<const TrustStore> trust, ClientLimits limits)
    : trust_(std::move(trust)), stall_limit_(limits.stall_limit), minimum_speed_(limits.minimum_speed)
{
    // Without roots nothing verifies, rather than falling back to some other store.
    if (!trust_)
        trust_ = std::make_shared<const TrustStore>(std::string_view());
    ensure_curl_initialised();
    handle_ = std::make_unique<Handle>();
    CURL* curl = handle_->curl;
    if (curl == nullptr)
        return;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &install_trust_store);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<TrustStore*>(trust_.get()));
    // Flaky links drop silently; keep-alive probes notice a dead peer without limiting a slow one.
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    // libcurl's own default waits 300 s for a connection; a player should not.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "VelmoraInstaller/1.0");
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &read_header);
    // The progress callback also ends a stalled transfer: a server that keeps the connection
    // open and sends nothing must not hold the installer forever.
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

HttpClient::~HttpClient() = default;

std::optional<std::string> HttpClient::system_proxy_for_host(const std::string& url)
{
    std::string host;
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts(curl_url(), &curl_url_cleanup);
    char* text = nullptr;
    if (parts && curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK
        && curl_url_get(parts.get(), CURLUPART_HOST, &text, 0) == CURLUE_OK) {
        const std::unique_ptr<char, decltype(&curl_free)> owned(text, &curl_free);
        host = owned.get();
    }
    if (host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    // The environment's variables are libcurl's to apply: no proxy option (a null one, never an
    // empty string, which would turn them off) leaves them to it.
    if (host.empty() || !system_proxies_ || environment_decides_proxy(host))
        return std::nullopt;
    return system_proxies_->for_host(host, url);
}

TransferResult HttpClient::get(const std::string& url, const BodySink& sink)
{
    return get(url, sink, RangeRequest{});
}

TransferResult HttpClient::get(const std::string& url, const BodySink& sink, const RangeRequest& range)
{
    return ranged_get(url, sink, range, std::nullopt);
}

TransferResult HttpClient::get(const std::string& url, const BodySink& sink, const BytesRange& piece)
{
    // A whole body is never taken in place of a piece.
    return ranged_get(url, sink, RangeRequest{piece.offset, {}, [] { return false; }}, piece.length);
}

TransferResult HttpClient::ranged_get(const std::string& url, const BodySink& sink, const RangeRequest& range,
                                      std::optional<std::uint64_t> length)
{
    bool unknown_coding = false;
    TransferResult result = ranged_get_once(url, sink, range, length, true, unknown_coding);
    // A coding libcurl does not know ("UTF-8", a typo) fails before the first byte: the body is
    // asked for once more and taken as it comes, for the caller's digest to judge.
    if (unknown_coding)
        result = ranged_get_once(url, sink, range, length, false, unknown_coding);
    return result;
}

TransferResult HttpClient::ranged_get_once(const std::string& url, const BodySink& sink, const RangeRequest& range,
                                           std::optional<std::uint64_t> length, bool undo_codings,
                                           bool& unknown_coding)
{
    unknown_coding = false;
    TransferResult result;
    CURL* curl = handle_->curl;
    if (curl == nullptr) {
        result.reason = "the HTTP client could not be initialised";
        return result;
    }
    Transfer transfer;
    transfer.sink = &sink;
    transfer.cancellation = cancellation_;
    transfer.stall_limit = stall_limit_;
    const auto window_ms = static_cast<std::uint64_t>(std::max<long long>(stall_limit_.count(), 0));
    transfer.window_minimum = static_cast<curl_off_t>(std::max<std::uint64_t>(1, minimum_speed_ * window_ms / 1000));
    // A bounded range of nothing is no request a server can answer; callers never ask it.
    const bool bounded = length && *length > 0;
    const bool ranged = range.offset > 0 || bounded;
    // What is asked for differs, what arrives is undone alike: a server that codes a body it
    // was asked for uncoded (a misconfigured CDN, a pre-compressed copy) still delivers the
    // resource's own bytes. A coded 206 is refused before its first byte all the same.
    const bool ask_identity = !accept_codings_ || ranged;
    transfer.range = ranged ? &range : nullptr;
    if (bounded)
        transfer.length = length;
    transfer.length_check = &length_check_;
    transfer.curl = curl;
    handle_->error[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl keeps its own copy of the proxy's address.
    const std::optional<std::string> proxy = system_proxy_for_host(url);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

    struct HeaderList {
        curl_slist* list = nullptr;
        ~HeaderList() { curl_slist_free_all(list); }
    } extra;
    const std::string range_text = std::to_string(range.offset) + "-"
                                   + (bounded ? std::to_string(range.offset + *length - 1) : std::string());
    if (ranged)
        curl_easy_setopt(curl, CURLOPT_RANGE, range_text.c_str());
    // "identity" is said outright, which keeps a server that codes by default from coding;
    // libcurl undoes a coding that comes all the same.
    if (ask_identity)
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "identity");
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, undo_codings ? 1L : 0L);
    if (ranged && !range.validator.empty())
        extra.list = curl_slist_append(extra.list, ("If-Range: " + range.validator).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, extra.list);
    long time_left_ms = 0;
    if (deadline_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
        time_left_ms = std::max<long>(1, static_cast<long>(std::min<long long>(left.count(), 1L << 30)));
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, time_left_ms);

    const CURLcode code = curl_easy_perform(curl);
    unknown_coding = code == CURLE_BAD_CONTENT_ENCODING && undo_codings && !transfer.body_started;

    curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    const AnswerHeaders& headers = transfer.headers;
    if (ranged && code == CURLE_OK && headers.status == 200 && !transfer.restarted && range.from_zero) {
        transfer.restarted = true;
        range.from_zero();  // an empty whole body: nothing the caller kept belongs to it
    }
    result.restarted = transfer.restarted;
    if (!headers.etag.empty() && !headers.etag.starts_with("W/"))
        result.validator = headers.etag;
    else if (!headers.last_modified.empty())
        result.validator = headers.last_modified;
    result.content_coded = is_coded(headers.content_encoding);
    result.continued = ranged && headers.status == 206 && !transfer.range_refused;

    long connects = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    connections_opened_ += connects;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.http_status);
    curl_off_t retry_after = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0)
        result.retry_after = std::chrono::seconds(retry_after);

    if (judge_range_answer(transfer, code, range, result))
        return result;
    if (code == CURLE_OK) {
        result.status = TransferStatus::ok;
        return result;
    }
    judge_failure(curl, code, transfer, handle_->error, stall_limit_, deadline_, result);
    return result;
}

}  // namespace velmora
