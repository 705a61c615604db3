#include "tools/dev_server.h"

#include <chrono>
#include <fstream>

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

}  // namespace

DevServer::DevServer(DevServerOptions options) : options_(std::move(options))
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
    if (server_)
        server_->stop();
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
    if (options_.busy_every > 0 && ++file_requests_ % options_.busy_every == 0) {
        response.status = 503;
        response.set_header("Retry-After", "1");
        return;
    }
    const std::size_t rate = options_.bytes_per_second;
    const std::size_t cut_after = options_.cut_after;
    // A strong validator as real servers give one, so that a client can ask to continue a
    // body only while the file is the same (Range with If-Range).
    const auto modified = std::filesystem::last_write_time(file, error).time_since_epoch().count();
    const std::string etag = "\"" + std::to_string(size) + "-" + std::to_string(static_cast<std::uint64_t>(modified)) + "\"";
    response.set_header("ETag", etag);
    if (!request.ranges.empty()) {
        const std::string if_range = request.get_header_value("If-Range");
        if (!if_range.empty() && if_range != etag) {
            // The file changed: the whole of it, sent chunked so that no range is applied.
            response.status = 200;
            response.set_chunked_content_provider(content_type_of(file),
                                                  [file](std::size_t offset, httplib::DataSink& sink) {
                std::ifstream in(file, std::ios::binary);
                in.seekg(static_cast<std::streamoff>(offset));
                std::string buffer(256 * 1024, '\0');
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                const auto count = static_cast<std::size_t>(in.gcount());
                if (count == 0) {
                    sink.done();
                    return true;
                }
                return sink.write(buffer.data(), count);
            });
            return;
        }
        const auto first = request.ranges.front().first;
        if (request.ranges.size() != 1 || first < 0 || static_cast<std::uintmax_t>(first) >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
    }
    auto sent = std::make_shared<std::size_t>(0);
    response.set_content_provider(
        static_cast<std::size_t>(size), content_type_of(file),
        [file, rate, cut_after, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (cut_after > 0 && *sent >= cut_after)
                return false;  // the line drops: the client has what was sent so far
            if (cut_after > 0)
                length = std::min(length, cut_after - *sent);
            std::ifstream in(file, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(offset));
            std::size_t block = 256 * 1024;
            if (rate > 0) {
                block = std::max<std::size_t>(rate / 10, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::string buffer(std::min(block, length), '\0');
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto count = static_cast<std::size_t>(in.gcount());
            *sent += count;
            return count > 0 && sink.write(buffer.data(), count);
        });
}

}  // namespace velmora::dev
