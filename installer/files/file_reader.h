#pragma once

#include "installer/files/install_folder.h"

#include <cstdint>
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

    /// A file that the installer itself names (an archive to publish, a benchmark's data).
    explicit FileReader(const std::filesystem::path& path);
    /// A file inside the install folder, opened through it; never blocks on a pipe or device.
    FileReader(const InstallFolder& folder, const FolderPath& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool is_open() const;
    /// True when opening failed because nothing exists at the path.
    bool missing() const { return missing_; }
    /// The next block, empty at the end of the file; false on a read error.
    bool read(std::string_view& block);
    /// Moves to `offset` from the start (whence 0), the current position (1) or the end (2);
    /// gives the new position, or -1.
    std::int64_t seek(std::int64_t offset, int whence = 0);
    /// Reads exactly `size` bytes at `offset` without moving; false when they are not all there.
    bool read_at(std::int64_t offset, void* data, std::size_t size);
    /// The file's size in bytes, or -1.
    std::int64_t size() const;
    /// The system's description of the last failure, empty when there was none.
    const std::string& error() const { return error_; }

private:
    /// Sets up reading a file of `size` bytes (-1: not known).
    void prepare(std::int64_t size);

    struct Native;
    std::unique_ptr<Native> native_;
    /// Made at the first read(), as large as the file needs up to block_size, never cleared:
    /// a run reads thousands of small files, and a zeroed 128 KiB block for each cost more
    /// than hashing them.
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = block_size;
    /// A short read met the end of the file; the next read() gives the empty block without
    /// asking the system again. A seek clears it.
    bool at_end_ = false;
    bool missing_ = false;
    std::string error_;
};

}  // namespace velmora
