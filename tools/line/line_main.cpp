// A line for tests and benchmarks: relays TCP with a round trip and a bandwidth cap.
#include "tools/line/line.h"
#include "tools/line/settings.h"

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

int usage()
{
    std::cerr << "usage: velmora-line --listen HOST:PORT --to HOST:PORT [--rtt 50ms] [--rate 100mbit]"
                 " [--queue BYTES]\n"
                 "  --rtt    the round trip (each direction's segments wait half of it), e.g. 20ms, 0.1s\n"
                 "  --rate   each direction's bandwidth, e.g. 100mbit, 12.5MB, 200kB, unlimited (default)\n"
                 "  --queue  the bytes one direction of a connection may hold (default 4MiB)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    velmora::line::LineOptions options;
    options.listen.clear();
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (flag == "--listen") {
            options.listen = value;
        } else if (flag == "--to") {
            options.target = value;
        } else if (flag == "--rtt") {
            const auto round_trip = velmora::line::parse_duration(value);
            if (!round_trip)
                return usage();
            options.round_trip = *round_trip;
        } else if (flag == "--rate") {
            const auto rate = velmora::line::parse_rate(value);
            if (!rate)
                return usage();
            options.bytes_per_second = *rate;
        } else if (flag == "--queue") {
            const auto bytes = velmora::line::parse_rate(value);
            if (!bytes || *bytes == 0)
                return usage();
            options.queue_cap = static_cast<std::size_t>(*bytes);
        } else {
            return usage();
        }
    }
    if (options.listen.empty() || options.target.empty())
        return usage();

    // Stopping joins the line's thread, which a signal handler must never do: the signals are
    // blocked before the thread starts and taken here by sigwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    velmora::line::Line line(options);
    if (!line.running()) {
        std::cerr << "velmora-line: " << line.failure() << "\n";
        return 1;
    }
    std::cout << "Relaying port " << line.port() << " to " << options.target << ": round trip "
              << static_cast<double>(options.round_trip.count()) / 1000 << " ms, "
              << (options.bytes_per_second == 0 ? std::string("no bandwidth cap")
                                                : std::to_string(options.bytes_per_second) + " bytes per second each way")
              << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
    line.stop();
    return 0;
}
