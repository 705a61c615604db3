#include "tools/dev_server/dev_server.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <netinet/in.h>
#include <sys/socket.h>

namespace velmora::dev {

namespace {

std::string content_type_of(const std::filesystem::path& path)
{
    const auto extension = path.extension().string();
    if (extension == ".json")
        return "application/json";
    if (extension == ".html")
        return "text/html";
    return "application/octet-stream";
}

/// Ends the connections this process accepted on `port`. A worker that waits for the next
/// request on a kept connection sits out the whole keep-alive time before it looks at the
/// server again, and stopping waits for every worker: with the sockets shut, each sees the end
/// of its connection at once.
void end_accepted_connections(int port)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc())
            continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t local_length = sizeof local;
        socklen_t peer_length = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0
            || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
            continue;
        const auto port_of = [](const sockaddr_storage& address) {
            if (address.ss_family == AF_INET)
                return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
            if (address.ss_family == AF_INET6)
                return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
            return std::uint16_t{0};
        };
        // Accepted here: our port is its local one. A client of this process connected to the
        // server has it as its peer's instead.
        if (port_of(local) == port && port_of(peer) != port)
            ::shutdown(fd, SHUT_RDWR);
    }
}

}  // namespace

DevServer::DevServer(DevServerOptions options)
    : options_(std::move(options)), pace_(options_.bytes_per_second, 0)
{
    server_ = std::make_unique<httplib::SSLServer>(options_.certificate.c_str(), options_.private_key.c_str());
    if (!server_->is_valid())
        return;
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        httplib::Server::Handler handler;
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(request.path);
            const auto found = routes_.find(request.path);
            if (found != routes_.end())
                handler = found->second;
        }
        if (handler)
            handler(request, response);
        else
            serve_file(request, response);
    });
    // cpp-httplib lets a second listener share the port (SO_REUSEPORT), and the kernel would
    // then hand each new connection to either server: a test's client could meet another
    // run's server, with another certificate and another release, on any connection. Only a
    // closed predecessor's lingering connections may be rebound past (SO_REUSEADDR).
    server_->set_socket_options([](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // A reply's head and body leave in separate writes; held back until the first is
    // acknowledged (Nagle's rule meeting the client's delayed acknowledgement), each small file
    // would cost 40 ms.
    server_->set_tcp_nodelay(true);
    // Connections stay open as a production server keeps them (nginx: a thousand requests, 75 s
    // idle), where the library's default closes each after five requests and makes a client
    // pay a new connection, a round trip or more on a real line, for every sixth.
    server_->set_keep_alive_max_count(1000);
    server_->set_keep_alive_timeout(75);
    // Each connection holds a worker while it stays open; the library's pool of eight would
    // keep a ninth client waiting for a kept connection to end.
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    port_ = options_.port > 0 ? (server_->bind_to_port(options_.host.c_str(), options_.port) ? options_.port : -1)
                              : server_->bind_to_any_port(options_.host.c_str());
    if (port_ <= 0) {
        port_ = 0;
        return;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DevServer::~DevServer()
{
    stop();
}

void DevServer::stop()
{
    stopping_ = true;
    if (server_)
        server_->stop();
    if (port_ > 0)
        end_accepted_connections(port_);
    if (thread_.joinable())
        thread_.join();
}

void DevServer::route(const std::string& path, httplib::Server::Handler handler)
{
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
}

std::vector<std::string> DevServer::requested_paths() const
{
    std::lock_guard lock(mutex_);
    return requested_;
}

void DevServer::serve_file(const httplib::Request& request, httplib::Response& response)
{
    const std::filesystem::path relative = std::filesystem::path(request.path).relative_path().lexically_normal();
    if (relative.empty() || *relative.begin() == "..") {
        response.status = 404;
        return;
    }
    const std::filesystem::path file = options_.root / relative;
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || !std::filesystem::is_regular_file(file)) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
    }
    unsigned answer_number = 0;
    {
        std::lock_guard lock(mutex_);
        answer_number = ++answers_per_file_[relative.generic_string()];
    }
    const bool faulty = options_.faulty_answers == 0 || answer_number <= options_.faulty_answers;
    if (faulty && options_.busy_every > 0 && ++file_requests_ % options_.busy_every == 0) {
        response.status = 503;
        response.set_header("Retry-After", std::to_string(options_.retry_after_seconds));
        return;
    }
    // A strong validator as real servers give one, so that a client can ask to continue a
    // body only while the file is the same (Range with If-Range).
    const auto modified = std::filesystem::last_write_time(file, error).time_since_epoch().count();
    std::string etag = "\"" + std::to_string(size) + "-" + std::to_string(static_cast<std::uint64_t>(modified));
    if (faulty && options_.changing_validator)
        etag += "-" + std::to_string(answer_number);
    etag += "\"";
    response.set_header("ETag", etag);

    BodyFaults faults;
    faults.bytes_per_second = options_.bytes_per_second;
    if (faulty) {
        faults.cut_after = options_.cut_after;
        faults.stall_after = options_.stall_after;
        faults.stall_for = std::chrono::seconds(options_.stall_seconds);
    }
    auto body = make_body(file, faults);
    const auto send_whole = [&] {
        // Sent chunked, so that no range is applied below this code.
        response.status = 200;
        response.set_chunked_content_provider(content_type_of(file),
                                              [body](std::size_t offset, httplib::DataSink& sink) {
            return body(offset, SIZE_MAX, sink);
        });
    };
    if (!request.ranges.empty()) {
        if (faulty && options_.ignore_ranges)
            return send_whole();
        const std::string if_range = request.get_header_value("If-Range");
        if (!if_range.empty() && if_range != etag)
            return send_whole();  // the file changed: the whole of it
        const auto first = request.ranges.front().first;
        if (request.ranges.size() != 1 || first < 0 || static_cast<std::uintmax_t>(first) >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
    }
    response.set_content_provider(static_cast<std::size_t>(size), content_type_of(file), std::move(body));
}

DevServer::Body DevServer::make_body(const std::filesystem::path& file, const BodyFaults& faults)
{
    auto sent = std::make_shared<std::size_t>(0);
    return [this, file, faults, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (faults.cut_after > 0 && *sent >= faults.cut_after)
            return false;  // the line drops: the client has what was sent so far
        if (faults.stall_after > 0 && *sent >= faults.stall_after) {
            // Silent, with the connection open, until the time is up, the client has gone or
            // the server stops.
            const auto until = std::chrono::steady_clock::now() + faults.stall_for;
            while (!stopping_ && std::chrono::steady_clock::now() < until && (!sink.is_writable || sink.is_writable()))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        }
        const bool chunked = length == SIZE_MAX;
        for (const std::size_t limit : {faults.cut_after, faults.stall_after})
            if (limit > 0)
                length = std::min(length, limit - *sent);
        std::ifstream in(file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        // Under a rate limit, blocks of a hundredth of a second's bytes, so that answers sharing
        // the line take turns in steps that small.
        const std::size_t block = faults.bytes_per_second > 0
                                      ? std::clamp<std::size_t>(faults.bytes_per_second / 100, 1, 256 * 1024)
                                      : 256 * 1024;
        std::string buffer(std::min(block, length), '\0');
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        if (count == 0) {
            if (!chunked)
                return false;  // the file shrank under a body of announced length
            sink.done();  // a chunked body ends where the file does
            return true;
        }
        if (faults.bytes_per_second > 0) {
            // The block leaves once the bytes before it, of this answer or another, have had
            // their time on the line; an answer on a quiet line starts at once.
            std::unique_lock lock(pace_mutex_);
            const auto leaves = pace_.reserve(count, std::chrono::steady_clock::now());
            lock.unlock();
            std::this_thread::sleep_until(leaves);
        }
        *sent += count;
        body_bytes_sent_ += count;
        return sink.write(buffer.data(), count);
    };
}

}  // namespace velmora::dev
