#pragma once

#include "tools/line/token_bucket.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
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
    /// The bandwidth of the server's line, shared by every answer; 0 serves at full speed.
    std::size_t bytes_per_second = 0;
    /// Faults of a bad line, to show retries and resumed downloads: each file's body is broken
    /// off after this many bytes of one answer (0: never)...
    std::size_t cut_after = 0;
    /// ...every this-many-th request for a file is answered 503 with `Retry-After` (0: never)...
    unsigned busy_every = 0;
    /// ...naming this many seconds...
    unsigned retry_after_seconds = 1;
    /// ...a body stops after this many bytes of one answer and the connection is held open,
    /// silent, for `stall_seconds` before it drops (0: never)...
    std::size_t stall_after = 0;
    unsigned stall_seconds = 60;
    /// ...Range is ignored: every answer is a 200 with the whole file...
    bool ignore_ranges = false;
    /// ...the ETag changes with every answer, as if the file were replaced between requests...
    bool changing_validator = false;
    /// ...and only the first this-many answers for each file meet the faults above (0: all), so
    /// that a test can tell a fault that was overcome from one that never ends.
    unsigned faulty_answers = 0;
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

    /// Bytes of file bodies sent so far, over every answer.
    std::uint64_t body_bytes_sent() const { return body_bytes_sent_; }

    /// Stops serving and joins the server's threads; never call it from a signal handler.
    void stop();

private:
    struct BodyFaults {
        std::size_t bytes_per_second = 0;
        std::size_t cut_after = 0;
        std::size_t stall_after = 0;
        std::chrono::seconds stall_for{0};
    };
    using Body = std::function<bool(std::size_t offset, std::size_t length, httplib::DataSink& sink)>;
    /// Sends `file` from an offset, meeting `faults` on the way; a length of SIZE_MAX asks for
    /// the rest of a chunked body.
    Body make_body(const std::filesystem::path& file, const BodyFaults& faults);
    void serve_file(const httplib::Request& request, httplib::Response& response);

    DevServerOptions options_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, httplib::Server::Handler> routes_;
    std::vector<std::string> requested_;
    std::atomic<unsigned> file_requests_{0};
    std::map<std::string, unsigned> answers_per_file_;
    std::atomic<std::uint64_t> body_bytes_sent_{0};
    /// Set when stopping, so that a held (stalled) answer lets its thread go.
    std::atomic<bool> stopping_{false};
    /// The rate limit: every answer's blocks take their turn from it.
    std::mutex pace_mutex_;
    line::TokenBucket pace_;
};

}  // namespace velmora::dev
