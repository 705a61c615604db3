#include "installer/engine/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

struct AtomicFile::Native {
    int fd = -1;
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    ~Native() { close(); }
};

namespace {

std::string random_suffix()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string suffix;
    for (int i = 0; i < 10; ++i)
        suffix.push_back(letters[device() % (sizeof letters - 1)]);
    return suffix;
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)), native_(std::make_unique<Native>())
{
    struct stat existing {};
    const bool replaces = ::lstat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    for (int attempt = 0; attempt < 16 && native_->fd < 0; ++attempt) {
        temporary_ = target_;
        std::string name = ".";
        name += target_.filename().string();
        name += ".part-";
        name += random_suffix();
        temporary_.replace_filename(name);
        native_->fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (native_->fd < 0 && errno != EEXIST)
            break;
    }
    if (native_->fd < 0) {
        error_ = std::strerror(errno);
        temporary_.clear();
        return;
    }
    if (replaces)
        ::fchmod(native_->fd, existing.st_mode & 07777);
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::is_open() const
{
    return native_->fd >= 0;
}

bool AtomicFile::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(native_->fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error_ = std::strerror(errno);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool AtomicFile::commit()
{
    if (native_->fd < 0)
        return false;
    if (::close(native_->fd) != 0) {
        native_->fd = -1;
        error_ = std::strerror(errno);
        discard();
        return false;
    }
    native_->fd = -1;
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error_ = std::strerror(errno);
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void AtomicFile::discard()
{
    native_->close();
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace velmora
