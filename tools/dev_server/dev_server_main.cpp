// The development distribution server: serves a release folder over HTTPS on loopback.
#include "tools/dev_server/dev_server.h"

#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <iostream>

namespace {

int usage()
{
    std::cerr << "usage: velmora-dev-server --root DIR --cert PEM --key PEM [--host 127.0.0.1] [--port N]"
                 " [--rate BYTES_PER_SECOND]\n"
                 "       faults of a bad line: [--cut-after BYTES] [--stall-after BYTES] [--stall-seconds S]\n"
                 "       [--busy-every N] [--retry-after S] [--ignore-ranges] [--changing-etag] [--faulty-answers N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    velmora::dev::DevServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--ignore-ranges") {
            options.ignore_ranges = true;
            continue;
        }
        if (flag == "--changing-etag") {
            options.changing_validator = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        const auto number = [&] { return static_cast<std::size_t>(std::atoll(value.c_str())); };
        if (flag == "--root")
            options.root = value;
        else if (flag == "--cert")
            options.certificate = value;
        else if (flag == "--key")
            options.private_key = value;
        else if (flag == "--host")
            options.host = value;
        else if (flag == "--port")
            options.port = std::atoi(value.c_str());
        else if (flag == "--rate")
            options.bytes_per_second = number();
        else if (flag == "--cut-after")
            options.cut_after = number();
        else if (flag == "--stall-after")
            options.stall_after = number();
        else if (flag == "--stall-seconds")
            options.stall_seconds = static_cast<unsigned>(number());
        else if (flag == "--busy-every")
            options.busy_every = static_cast<unsigned>(number());
        else if (flag == "--retry-after")
            options.retry_after_seconds = static_cast<unsigned>(number());
        else if (flag == "--faulty-answers")
            options.faulty_answers = static_cast<unsigned>(number());
        else
            return usage();
    }
    if (options.root.empty() || options.certificate.empty() || options.private_key.empty())
        return usage();

    // Stopping the server joins its threads, which a signal handler must never do. The
    // signals are blocked before any thread starts, so every thread inherits the mask and
    // they are taken here, in the main thread, by sigwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    velmora::dev::DevServer server(options);
    if (!server.running()) {
        std::cerr << "velmora-dev-server: cannot serve on " << options.host << ":" << options.port << "\n";
        return 1;
    }
    std::cout << "Serving " << options.root << " on https://" << options.host << ":" << server.port() << "/"
              << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
    // A graceful stop would wait for every worker, and a worker sits out its read timeout
    // (seconds) on a client that keeps an idle connection open. Nothing the server holds
    // needs an orderly end: the kernel closes the sockets with the process.
    std::cout << "Sent " << server.body_bytes_sent() << " bytes of file bodies." << std::endl;
    std::_Exit(0);
}
