#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace velmora {

/// Streams the decompressed bytes of a gzip file (one or more members) block by block,
/// with each member's checksum verified. Used to feed the tar reader when the fast
/// inflater is available; memory stays at two fixed blocks whatever the file's size.
class GzipSource {
public:
    explicit GzipSource(const std::filesystem::path& path);
    ~GzipSource();
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    /// The failure to open the file or to recognise gzip data, if any.
    const std::string& open_error() const { return open_error_; }

    /// The next decompressed block; 0 at the end, -1 on a failure (see error()).
    long read(const void** block);
    const std::string& error() const { return error_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string open_error_;
    std::string error_;
};

}  // namespace velmora
