#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

/// Reads one regular file front to back in large fixed blocks, so memory stays flat
/// whatever the file's size. The file is closed when the reader goes.
class FileReader {
public:
    static constexpr std::size_t block_size = 128 * 1024;

    explicit FileReader(const std::filesystem::path& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool is_open() const;
    /// True when opening failed because nothing exists at the path.
    bool missing() const { return missing_; }
    /// The next block, empty at the end of the file; false on a read error.
    bool read(std::string_view& block);
    /// The system's description of the last failure, empty when there was none.
    const std::string& error() const { return error_; }

private:
    struct Native;
    std::unique_ptr<Native> native_;
    std::unique_ptr<char[]> buffer_;
    bool missing_ = false;
    std::string error_;
};

}  // namespace velmora
