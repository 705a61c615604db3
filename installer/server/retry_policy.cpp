#include "installer/server/retry_policy.h"

#include "installer/base/log.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

namespace velmora {

namespace {

std::atomic<double> default_delay_scale{1.0};

bool asks_for_later(long http_status)
{
    switch (http_status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}

double random_unit()
{
    // Jitter only spreads installers apart; it needs no strength, only a different start.
    thread_local std::minstd_rand generator(std::random_device{}());
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

// Sleeps in short slices so that a window can repaint while the run waits on its thread,
// and a stop is heeded within one slice.
void sleep_for(std::chrono::milliseconds planned, const RetryPolicy& policy)
{
    using std::chrono::steady_clock;
    const auto scaled =
        std::chrono::duration_cast<steady_clock::duration>(planned * std::max(policy.delay_scale, 0.0));
    const auto end = steady_clock::now() + scaled;
    constexpr auto slice = std::chrono::milliseconds(100);
    for (auto now = steady_clock::now(); now < end; now = steady_clock::now()) {
        std::this_thread::sleep_for(std::min<steady_clock::duration>(slice, end - now));
        if (policy.cancellation != nullptr && policy.cancellation->requested())
            return;
        if (policy.counting_down) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
            policy.counting_down(std::max(left, std::chrono::milliseconds(0)));
        } else if (policy.while_waiting) {
            policy.while_waiting();
        }
    }
}

}  // namespace

RetryPolicy default_retry_policy()
{
    RetryPolicy policy;
    policy.delay_scale = default_delay_scale.load();
    return policy;
}

void set_default_retry_delay_scale(double scale)
{
    default_delay_scale.store(scale);
}

RetryPolicy startup_retry_policy()
{
    RetryPolicy policy = default_retry_policy();
    policy.max_attempts = 2;
    policy.retry_after_limit = std::chrono::milliseconds(4000);
    policy.wait_budget = std::chrono::milliseconds(4000);
    policy.attempt_limit = std::chrono::milliseconds(3000);
    policy.fetch_limit = std::chrono::milliseconds(5000);
    return policy;
}

RetryPolicy document_retry_policy(RetryPolicy policy)
{
    if (policy.attempt_limit.count() <= 0)
        policy.attempt_limit = std::chrono::minutes(2);
    if (policy.fetch_limit.count() <= 0)
        policy.fetch_limit = std::chrono::minutes(5);
    return policy;
}

std::optional<std::string> retry_reason(const TransferResult& result)
{
    // A receiver that stopped an answer saying "later" (its error page was longer than the
    // receiver takes) gave up on that page, not on the file.
    if (result.ok() || result.status == TransferStatus::sink_failed) {
        if (asks_for_later(result.http_status))
            return "the server answered with status " + std::to_string(result.http_status);
        return std::nullopt;
    }
    if (result.transient)
        return result.reason;
    return std::nullopt;
}

std::chrono::milliseconds retry_delay(const RetryPolicy& policy, const TransferResult& result, int retry,
                                      double random_unit)
{
    if (result.retry_after)
        return std::min<std::chrono::milliseconds>(*result.retry_after, policy.retry_after_limit);
    const int doublings = std::clamp(retry - 1, 0, 20);
    const double base = static_cast<double>(policy.first_backoff.count()) * static_cast<double>(1L << doublings);
    const double moved = base * (1.0 + policy.jitter * (2.0 * random_unit - 1.0));
    return std::chrono::milliseconds(static_cast<long long>(std::max(moved, 0.0)));
}

TransferResult get_with_retries(HttpClient& client, const std::string& url, const BodySink& sink,
                                const RetryPolicy& policy, const std::function<bool()>& restart)
{
    ResumeHooks hooks;
    if (restart)
        hooks.restart = [&restart](const TransferResult&) { return restart(); };
    return get_resuming(client, url, sink, policy, hooks);
}

TransferResult get_resuming(HttpClient& client, const std::string& url, const BodySink& sink,
                            const RetryPolicy& policy, const ResumeHooks& hooks)
{
    using std::chrono::steady_clock;
    const auto started = steady_clock::now();
    std::optional<steady_clock::time_point> fetch_end;
    if (policy.fetch_limit.count() > 0)
        fetch_end = started + policy.fetch_limit;
    // The client's deadline is this GET's alone: whatever happens, the next caller starts free.
    struct LiftDeadline {
        HttpClient& client;
        ~LiftDeadline() { client.end_by(std::nullopt); }
    } lift{client};
    const auto stopped = [&] { return policy.cancellation != nullptr && policy.cancellation->requested(); };
    TransferResult stopped_before_start;
    stopped_before_start.status = TransferStatus::stopped;
    stopped_before_start.reason = "stopped";
    if (stopped())
        return stopped_before_start;
    std::chrono::milliseconds waited{0};
    int retry = 0;  // retries since the attempts last started afresh
    const bool renewable = hooks.continues_from && policy.progress_renews_attempts > 0;
    // The furthest a renewal has seen the body reach; it never goes back, so only bytes beyond
    // anything reached before renew.
    std::uint64_t furthest = 0;
    for (int attempt = 1;; ++attempt) {
        const RangeRequest request = hooks.range ? hooks.range() : RangeRequest{};
        std::optional<steady_clock::time_point> attempt_end = fetch_end;
        if (policy.attempt_limit.count() > 0) {
            const auto limit = steady_clock::now() + policy.attempt_limit;
            attempt_end = attempt_end ? std::min(*attempt_end, limit) : limit;
        }
        client.end_by(attempt_end);
        TransferResult result = hooks.range ? client.get(url, sink, request) : client.get(url, sink);
        const std::optional<std::string> reason = retry_reason(result);
        if (!reason)
            return result;
        // Only an answer that continued the kept bytes, and carried them on by itself, shows the
        // line bringing the file forward; a whole body sent again proves nothing about ranges
        // and would cost the whole file each time.
        if (renewable && result.continued) {
            const std::uint64_t reached = hooks.continues_from(result);
            if (reached >= std::max(furthest, request.offset) + policy.progress_renews_attempts) {
                furthest = reached;
                attempt = 1;
                retry = 0;
                waited = std::chrono::milliseconds(0);
            }
        }
        if (attempt >= policy.max_attempts || stopped())
            return result;
        const std::chrono::milliseconds delay = retry_delay(policy, result, ++retry, random_unit());
        if (waited + delay > policy.wait_budget)
            return result;
        // A wait that would pass the fetch's end leaves no time for the attempt after it.
        const auto scaled = std::chrono::duration_cast<steady_clock::duration>(delay * std::max(policy.delay_scale, 0.0));
        if (fetch_end && steady_clock::now() + scaled >= *fetch_end)
            return result;
        if (hooks.restart && !hooks.restart(result))
            return result;
        const std::uint64_t from = hooks.range ? hooks.range().offset : 0;
        debug_print("Retrying " + url + (from > 0 ? " from byte " + std::to_string(from) : std::string()) + " (attempt "
                    + std::to_string(attempt + 1) + " of " + std::to_string(policy.max_attempts) + "): " + *reason
                    + ".");
        waited += delay;
        if (policy.wait)
            policy.wait(delay);
        else
            sleep_for(delay, policy);
        if (stopped())
            return result;
    }
}

}  // namespace velmora
