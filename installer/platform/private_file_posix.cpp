#include "installer/platform/private_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace velmora {

OwnedStream create_private_file(const std::filesystem::path& path, std::string& reason)
{
    // O_NOFOLLOW: a link planted under the new name must not lead the writes elsewhere.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    OwnedStream stream(::fdopen(fd, "w"));
    if (!stream) {
        reason = std::strerror(errno);
        ::close(fd);
    }
    return stream;
}

}  // namespace velmora
