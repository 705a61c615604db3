#pragma once

#include "installer/server/http_client.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

/// How often, and how patiently, a GET is tried again after a failure that the network may
/// not repeat, so that an ordinary bad network does not cost the player a file.
struct RetryPolicy {
    /// Attempts in all, the first included.
    int max_attempts = 5;
    /// The wait before the first retry; each later one waits twice as long (1, 2, 4, 8 s).
    std::chrono::milliseconds first_backoff{1000};
    /// Each backoff is moved by up to this fraction either way, so that installers that lost
    /// the server together do not come back together.
    double jitter = 0.2;
    /// The longest wait a Retry-After may ask for; a longer one is shortened to this.
    std::chrono::milliseconds retry_after_limit{30000};
    /// The waits of one GET add up to no more than this; a retry that would pass it is not made.
    std::chrono::milliseconds wait_budget{60000};
    /// An attempt that carried a resumed body at least this far forward shows the line works:
    /// the attempts, the backoff and the wait budget start afresh after it, so a line that drops
    /// every few minutes still brings a large file home in one run.
    std::uint64_t progress_renews_attempts = 1024 * 1024;
    /// Each attempt, its connection's set-up included, ends as a transient failure once it has
    /// taken this long; 0 sets no limit (downloads, which the client's minimum speed and the
    /// file's known size bound instead).
    std::chrono::milliseconds attempt_limit{0};
    /// All attempts of one GET and the waits between them end this long after the first began:
    /// no attempt or wait starts that would pass it, and the one under way is ended there. 0 sets
    /// no limit.
    std::chrono::milliseconds fetch_limit{0};
    /// Read before each attempt and during every wait; once set, the attempts end at once with
    /// the last result (or a stopped one before the first). None: nothing stops them. It must
    /// outlive the GETs.
    const Cancellation* cancellation = nullptr;
    /// Every real wait is this many times as long; tests make waits short or nothing.
    double delay_scale = 1.0;
    /// When set, stands in for waiting (tests record the planned, unscaled waits).
    std::function<void(std::chrono::milliseconds)> wait;
    /// Called about ten times a second while a real wait goes on, so that a window can repaint.
    std::function<void()> while_waiting;
    /// Called beside while_waiting with how long the wait still lasts, so a window can count down.
    std::function<void(std::chrono::milliseconds left)> counting_down;
};

/// The policy of a GET whose caller names none: RetryPolicy{} with the process's delay scale.
RetryPolicy default_retry_policy();

/// Scales every wait of default_retry_policy() for the rest of the process; test programs
/// call it once, before any fetch, so that their retries do not wait for real seconds.
void set_default_retry_delay_scale(double scale);

/// The policy of the updater document at start-up, while no window is on screen yet: one
/// retry, everything within 5 s.
RetryPolicy startup_retry_policy();

/// `policy` for a document: where it sets no time limits, an attempt ends after 2 minutes
/// and the fetch after 5, so that a server that trickles a document cannot hold a run (the
/// largest document at the client's minimum speed would take far longer).
RetryPolicy document_retry_policy(RetryPolicy policy);

/// Why another attempt may end better: a transient failure of the network, or an answer that
/// says "later" (408, 429, 500, 502, 503, 504). None when the end is final: success, any other
/// status, a certificate failure, the installer's own refusals, a receiver that gave up.
std::optional<std::string> retry_reason(const TransferResult& result);

/// The planned wait before retry number `retry` (1 for the first): the answer's Retry-After
/// up to the policy's limit, otherwise the backoff moved by the jitter that `random_unit`
/// (in [0, 1)) picks. Not scaled.
std::chrono::milliseconds retry_delay(const RetryPolicy& policy, const TransferResult& result, int retry,
                                      double random_unit);

/// GETs `url` into `sink`, trying again while the failure is worth it and the policy allows.
/// Before each new attempt `restart` is called to drop what the previous attempt delivered;
/// when it answers false the attempts end with the last result. Each retry logs
/// "Retrying {url} (attempt {k} of {n}): {reason}."; the final result is the caller's to report.
TransferResult get_with_retries(HttpClient& client, const std::string& url, const BodySink& sink,
                                const RetryPolicy& policy, const std::function<bool()>& restart = {});

/// How the attempts of a body that can be continued go on from one another.
struct ResumeHooks {
    /// Called before each attempt after the first with the last attempt's end: keeps what
    /// the sink holds (to continue it) or drops it; false ends the attempts.
    std::function<bool(const TransferResult& last)> restart;
    /// The range each attempt asks for; an offset of 0 asks for the whole body.
    std::function<RangeRequest()> range;
    /// The byte the next attempt would continue from after `last` (0: from the start), asked
    /// before `restart`; without it no attempt renews the others.
    std::function<std::uint64_t(const TransferResult& last)> continues_from;
};

/// get_with_retries for a body that a later attempt may continue where an earlier one broke
/// off. A retry that continues logs "Retrying {url} from byte {n} (attempt {k} of {m}): {reason}.".
TransferResult get_resuming(HttpClient& client, const std::string& url, const BodySink& sink,
                            const RetryPolicy& policy, const ResumeHooks& hooks);

}  // namespace velmora
