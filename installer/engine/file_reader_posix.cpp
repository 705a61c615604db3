#include "installer/engine/file_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

struct FileReader::Native {
    int fd = -1;
    ~Native()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

FileReader::FileReader(const std::filesystem::path& path) : native_(std::make_unique<Native>())
{
    native_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (native_->fd < 0) {
        missing_ = errno == ENOENT;
        error_ = std::strerror(errno);
        return;
    }
    struct stat info {};
    if (::fstat(native_->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error_ = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        ::close(native_->fd);
        native_->fd = -1;
        return;
    }
    ::posix_fadvise(native_->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    buffer_ = std::make_unique<char[]>(block_size);
}

FileReader::~FileReader() = default;

bool FileReader::is_open() const
{
    return native_->fd >= 0;
}

bool FileReader::read(std::string_view& block)
{
    for (;;) {
        const ssize_t count = ::read(native_->fd, buffer_.get(), block_size);
        if (count >= 0) {
            block = std::string_view(buffer_.get(), static_cast<std::size_t>(count));
            return true;
        }
        if (errno != EINTR) {
            error_ = std::strerror(errno);
            block = {};
            return false;
        }
    }
}

}  // namespace velmora
