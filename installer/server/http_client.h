#pragma once

#include "installer/base/cancellation.h"
#include "installer/server/system_proxies.h"
#include "installer/server/trust_store.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// How one GET ended.
enum class TransferStatus {
    ok,                  ///< the whole body arrived (whatever the HTTP status)
    connection_failure,  ///< no response: lookup, connect, TLS set-up or certificate failed
    broken_body,         ///< a response began but the connection broke before its end
    refused_address,     ///< not an https address, or a redirect away from https
    sink_failed,         ///< the receiver of the body gave up
    stopped,             ///< the run's cancellation ended the transfer
    other_failure,       ///< anything else the HTTP client reports (too many redirects, …)
};

struct TransferResult {
    TransferStatus status = TransferStatus::other_failure;
    std::string reason;  ///< the client's description of a failure
    long http_status = 0;
    /// The failure came from the network (refused, reset or timed out, a body cut short, a
    /// stall, a TLS handshake broken off) and a later attempt may not meet it. Never set for
    /// a certificate the roots do not vouch for.
    bool transient = false;
    /// The wait the answer's Retry-After asked for (either form), when it named one.
    std::optional<std::chrono::seconds> retry_after;
    /// The final answer's validator a later range request may name in If-Range: its strong
    /// ETag, else its Last-Modified; empty when it gave neither (or only a weak ETag).
    std::string validator;
    /// The final answer carried a content coding: its bytes are not the resource's, so a
    /// range of it cannot be asked for.
    bool content_coded = false;
    /// The body delivered continues the range asked for (206 from the offset asked).
    bool continued = false;
    /// A range was asked for and answered with the whole body: the caller's `from_zero` ran.
    bool restarted = false;
    /// A range was asked for and the answer was neither its rest nor the whole body (416,
    /// another range, an error page): a later attempt starts from byte 0.
    bool range_refused = false;

    bool ok() const { return status == TransferStatus::ok; }
};

/// Receives the body in pieces as it arrives; returns false to abort the transfer.
using BodySink = std::function<bool(std::string_view chunk)>;

/// Asks for the rest of a body from `offset` on ("Range: bytes={offset}-"), only while it is
/// still the resource of `validator` ("If-Range"). An answer of 206 from `offset` continues the
/// body; a 200 is the whole body anew, announced first through `from_zero` (which drops what
/// the caller kept; false aborts). Any other answer ends the transfer as a transient failure
/// without delivering a byte: one of 408, 429 or 5xx keeps the caller's bytes for another try,
/// the rest (416, a 206 from another offset, an error page) set `range_refused`.
struct RangeRequest {
    std::uint64_t offset = 0;
    std::string validator;
    std::function<bool()> from_zero;
};

/// One piece of a resource: `length` bytes (at least one) from `offset`, asked for as one
/// range ("Range: bytes={offset}-{last}"), never several in one request, which many servers
/// and CDNs answer wrongly.
struct BytesRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

/// The time limits of one client's transfers.
struct ClientLimits {
    /// A connection attempt gives up after this long (a transient failure).
    std::chrono::seconds connect_timeout{20};
    /// The window a transfer's speed is judged over: a transfer that receives fewer than
    /// `minimum_speed` bytes a second over a whole window (none at all included) ends as a
    /// transient failure, so a server that keeps the connection open and stops sending, or sends
    /// a byte now and then, cannot hold the installer.
    std::chrono::milliseconds stall_limit{30000};
    /// Bytes a second a transfer must keep up over each window, on average; 0 asks only for
    /// one byte per window. About a sixth of the slowest mobile data a player still uses.
    std::uint64_t minimum_speed = 1024;
};

/// An HTTPS-only client. One instance keeps its connections open between requests,
/// so the requests of one install run share them; a new instance shares nothing.
/// A server may close a kept connection whenever it likes, also just as a request goes out
/// on it; libcurl then sends a request that got no byte of an answer once more on a new
/// connection by itself (the KeptConnection tests hold it to that).
class HttpClient {
public:
    explicit HttpClient(std::shared_ptr<const TrustStore> trust, ClientLimits limits = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// GET `url`, following redirects that stay on https, with content codings undone.
    TransferResult get(const std::string& url, const BodySink& sink);

    /// The same, for the rest of a body (`range.offset` > 0; otherwise a plain get). No content
    /// coding is asked for, so that offsets count the resource's own bytes; a coded 206 is
    /// refused, and a coded whole body (200) is undone as it arrives.
    TransferResult get(const std::string& url, const BodySink& sink, const RangeRequest& range);

    /// The same, for one piece of a body: only a 206 that carries exactly those bytes (its
    /// Content-Range naming them) delivers any. A 200 (a server that ignores ranges) ends the
    /// transfer before its first byte with `restarted` set; any other answer as for a range
    /// refused, with `range_refused` set unless it said "later" (408, 429, 5xx).
    TransferResult get(const std::string& url, const BodySink& sink, const BytesRange& piece);

    /// Whether later transfers ask for content codings (the default). Off, they ask for the
    /// resource's own bytes ("Accept-Encoding: identity"), so that a length announced counts
    /// the bytes written. Either way a coding that arrives is undone before the sink sees the
    /// body, so the sink always receives the resource's own bytes (and a size counts those).
    void accept_codings(bool accept) { accept_codings_ = accept; }

    /// Each later transfer, the connection's set-up included, ends as a transient failure once
    /// `deadline` passes; none lifts the limit.
    void end_by(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }

    /// Every later transfer reads `cancellation` about once a second and whenever data moves;
    /// once it is set the transfer ends at once as TransferStatus::stopped. It must outlive them.
    void stop_when(const Cancellation& cancellation) { cancellation_ = &cancellation; }

    /// Before the first byte of a body whose answer announces its length, `check` is asked
    /// with that length; when it answers false the transfer ends as TransferStatus::sink_failed
    /// with nothing delivered. An empty check asks nothing. A length of a coded body (one that
    /// is undone as it arrives) says nothing of what is delivered, so it is not asked about.
    void check_length_with(std::function<bool(std::uint64_t length)> check) { length_check_ = std::move(check); }

    /// Where the environment names no proxy (see proxy.h), each host's requests go through
    /// the proxy `proxies` gives for it; a run's clients share the run's (ServerSettings), so
    /// that the system is asked once per host and run. By default the client asks the system's
    /// settings once per host itself; none asks nothing.
    void use_system_proxies(std::shared_ptr<SystemProxies> proxies) { system_proxies_ = std::move(proxies); }

    /// How many connections this client has opened so far.
    long connections_opened() const { return connections_opened_; }

private:
    struct Handle;
    /// A get for `range`, bounded to `length` bytes when there is one.
    TransferResult ranged_get(const std::string& url, const BodySink& sink, const RangeRequest& range,
                              std::optional<std::uint64_t> length);
    /// One request of it; `unknown_coding` tells that it ended before its first byte on a
    /// coding libcurl cannot undo.
    TransferResult ranged_get_once(const std::string& url, const BodySink& sink, const RangeRequest& range,
                                   std::optional<std::uint64_t> length, bool undo_codings, bool& unknown_coding);
    std::optional<std::string> system_proxy_for_host(const std::string& url);
    std::unique_ptr<Handle> handle_;
    const Cancellation* cancellation_ = nullptr;
    std::function<bool(std::uint64_t)> length_check_;
    std::shared_ptr<SystemProxies> system_proxies_ = std::make_shared<SystemProxies>();
    std::shared_ptr<const TrustStore> trust_;
    long connections_opened_ = 0;
    std::chrono::milliseconds stall_limit_;
    std::uint64_t minimum_speed_;
    bool accept_codings_ = true;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace velmora
