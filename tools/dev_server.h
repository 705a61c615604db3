#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::dev {

struct DevServerOptions {
    std::filesystem::path root;  ///< the release folder served at "/"
    std::filesystem::path certificate;
    std::filesystem::path private_key;
    std::string host = "127.0.0.1";
    int port = 0;  ///< 0 picks a free port
    std::size_t bytes_per_second = 0;  ///< 0 serves files at full speed
    /// Faults of a bad line, to show retries and resumed downloads: each file's body is broken
    /// off after this many bytes of one answer (0: never)...
    std::size_t cut_after = 0;
    /// ...and every this-many-th request for a file is answered 503 with Retry-After: 1 (0: never).
    unsigned busy_every = 0;
};

/// An HTTPS server on loopback that serves a release folder, for the demo and the tests.
/// Tests replace single paths with handlers of their own to inject redirects, codings,
/// statuses, empty or broken bodies.
class DevServer {
public:
    explicit DevServer(DevServerOptions options);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    /// False when the certificate, key or port could not be used.
    bool running() const { return port_ > 0; }
    int port() const { return port_; }

    /// Answers GET `path` with `handler` instead of a file.
    void route(const std::string& path, httplib::Server::Handler handler);

    /// Every path requested so far, in order.
    std::vector<std::string> requested_paths() const;

    /// Stops serving and joins the server's threads; never call it from a signal handler.
    void stop();

private:
    void serve_file(const httplib::Request& request, httplib::Response& response);

    DevServerOptions options_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, httplib::Server::Handler> routes_;
    std::vector<std::string> requested_;
    std::atomic<unsigned> file_requests_{0};
};

}  // namespace velmora::dev
