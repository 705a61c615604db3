#include "installer/files/file_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

struct FileReader::Native {
    NativeHandle fd;
    int get() const { return static_cast<int>(fd.get()); }
};

namespace {

// Read-ahead advice pays for itself only on files of some size; below it is one more call.
constexpr std::int64_t advised_from = 1024 * 1024;

}  // namespace

void FileReader::prepare(std::int64_t size)
{
    if (size < 0 || size >= advised_from)
        ::posix_fadvise(native_->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // One byte beyond the size, so that a whole small file arrives in one short read.
    if (size >= 0 && static_cast<std::uint64_t>(size) < block_size)
        capacity_ = static_cast<std::size_t>(size) + 1;
}

FileReader::FileReader(const std::filesystem::path& path) : native_(std::make_unique<Native>())
{
    // Non-blocking, so that a pipe with no writer cannot hold the caller; only regular files pass.
    NativeHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        missing_ = errno == ENOENT;
        error_ = std::strerror(errno);
        return;
    }
    struct stat info {};
    if (::fstat(static_cast<int>(fd.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        error_ = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        return;
    }
    native_->fd = std::move(fd);
    prepare(static_cast<std::int64_t>(info.st_size));
}

FileReader::FileReader(const InstallFolder& folder, const FolderPath& path) : native_(std::make_unique<Native>())
{
    Opened opened = folder.open_file(path);
    if (!opened.ok()) {
        missing_ = opened.missing;
        error_ = opened.reason;
        return;
    }
    native_->fd = std::move(opened.handle);
    prepare(opened.size);
}

FileReader::~FileReader() = default;

bool FileReader::is_open() const
{
    return native_->fd.valid();
}

bool FileReader::read(std::string_view& block)
{
    if (at_end_) {
        block = {};
        return true;
    }
    if (!buffer_)
        buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
    for (;;) {
        const ssize_t count = ::read(native_->get(), buffer_.get(), capacity_);
        if (count >= 0) {
            // A regular file reads short only at its end.
            at_end_ = static_cast<std::size_t>(count) < capacity_;
            block = std::string_view(buffer_.get(), static_cast<std::size_t>(count));
            return true;
        }
        if (errno == EAGAIN) {
            const int fd = native_->get();
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            continue;
        }
        if (errno != EINTR) {
            error_ = std::strerror(errno);
            block = {};
            return false;
        }
    }
}

std::int64_t FileReader::seek(std::int64_t offset, int whence)
{
    at_end_ = false;
    const off_t at = ::lseek(native_->get(), static_cast<off_t>(offset),
                             whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET);
    if (at < 0)
        error_ = std::strerror(errno);
    return static_cast<std::int64_t>(at);
}

bool FileReader::read_at(std::int64_t offset, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t count = ::pread(native_->get(), bytes, size, static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            error_ = count < 0 ? std::strerror(errno) : "unexpected end of file";
            return false;
        }
        bytes += count;
        offset += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

std::int64_t FileReader::size() const
{
    struct stat info {};
    if (!native_->fd.valid() || ::fstat(native_->get(), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace velmora
