#include "tools/line/line.h"

#include "tools/line/connection.h"
#include "tools/line/socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

namespace velmora::line {

namespace {

/// What a quiet spell lets a capped direction send at once.
constexpr std::size_t bucket_depth = 16 * 1024;

}  // namespace

/// The sockets and connections, owned by the line's thread once it runs.
struct Line::Loop {
    Fd listener;
    Fd wake;  ///< an eventfd that stop() writes to
    Address target;
    Shape shape;
    Bandwidth bandwidth;
    std::vector<std::unique_ptr<Connection>> connections;

    void run(std::atomic<std::size_t>& largest_queue);
    void accept_all(TokenBucket::Clock::time_point now);
};

Line::Line(LineOptions options)
{
    const auto listen_address = resolve(options.listen);
    const auto target = resolve(options.target);
    if (!listen_address || !target) {
        failure_ = "cannot resolve " + (listen_address ? options.target : options.listen);
        return;
    }
    const auto one_way = std::chrono::duration_cast<TokenBucket::Clock::duration>(options.round_trip) / 2;
    loop_ = std::make_unique<Loop>(Loop{listen_on(*listen_address), Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), *target,
                                        Shape{one_way, options.queue_cap},
                                        Bandwidth{TokenBucket(options.bytes_per_second, bucket_depth),
                                                  TokenBucket(options.bytes_per_second, bucket_depth)},
                                        {}});
    if (!loop_->listener || !loop_->wake) {
        failure_ = "cannot listen on " + options.listen + ": " + std::strerror(errno);
        loop_.reset();
        return;
    }
    port_ = local_port(loop_->listener.get());
    thread_ = std::thread([this] {
        try {
            loop_->run(largest_queue_);
        } catch (const std::exception& error) {
            // Only memory can run out here; the line then ends, and its clients see resets.
            std::cerr << "velmora-line: " << error.what() << "\n";
        }
    });
}

Line::~Line()
{
    stop();
}

void Line::stop()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(loop_->wake.get(), &one, sizeof one);
        thread_.join();
    }
    if (loop_)
        loop_->connections.clear();
}

void Line::Loop::accept_all(TokenBucket::Clock::time_point now)
{
    while (true) {
        Fd client = accept_from(listener.get());
        if (!client)
            return;
        connections.push_back(std::make_unique<Connection>(std::move(client), start_connect(target), now, shape));
    }
}

void Line::Loop::run(std::atomic<std::size_t>& largest_queue)
{
    using Clock = TokenBucket::Clock;
    std::vector<char> scratch(64 * 1024);
    std::vector<pollfd> waiting;
    std::size_t turn = 0;
    while (true) {
        waiting.assign({{wake.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}});
        waiting.resize(2 + 2 * connections.size());
        Clock::time_point next = Clock::time_point::max();
        for (std::size_t i = 0; i < connections.size(); ++i) {
            connections[i]->want(waiting[2 + 2 * i], waiting[3 + 2 * i]);
            next = std::min(next, connections[i]->next_due(bandwidth));
        }
        timespec timeout{};
        const timespec* wait_for = nullptr;
        if (next != Clock::time_point::max()) {
            const auto left = std::max(next - Clock::now(), Clock::duration::zero());
            const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout = {static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
            wait_for = &timeout;
        }
        if (::ppoll(waiting.data(), waiting.size(), wait_for, nullptr) < 0 && errno != EINTR)
            return;
        if (waiting[0].revents != 0)
            return;
        const Clock::time_point now = Clock::now();
        // Each round another connection goes first, so that connections sharing a capped line
        // take turns.
        const std::size_t count = connections.size();
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = (turn + i) % count;
            Connection& connection = *connections[at];
            const bool open = connection.step(waiting[2 + 2 * at].revents, waiting[3 + 2 * at].revents, now, bandwidth,
                                              scratch);
            largest_queue = std::max(largest_queue.load(), connection.peak_held());
            if (!open)
                connections[at].reset();
        }
        ++turn;
        std::erase(connections, nullptr);
        if ((waiting[1].revents & POLLIN) != 0)
            accept_all(now);
    }
}

}  // namespace velmora::line
