#include "tools/publish/publish_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace velmora {

bool write_new_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (descriptor < 0)
        return false;
    // The umask may have narrowed the mode; it never widens it, so 0600 stays 0600.
    std::size_t written = 0;
    bool whole = true;
    while (whole && written < bytes.size()) {
        const ssize_t step = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR)
            continue;
        whole = step > 0;
        if (whole)
            written += static_cast<std::size_t>(step);
    }
    whole = whole && ::fsync(descriptor) == 0;
    whole = ::close(descriptor) == 0 && whole;
    if (!whole)
        ::unlink(path.c_str());
    return whole;
}

std::optional<std::string> replace_file(const std::filesystem::path& path, const std::string& bytes)
{
    // Made afresh and never through a link someone left under that name.
    const std::filesystem::path temporary = path.string() + ".part";
    ::unlink(temporary.c_str());
    if (!write_new_file(temporary, bytes, 0644)) {
        ::unlink(temporary.c_str());
        return "cannot write " + temporary.string();
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error)
        return "cannot write " + path.string() + ": " + error.message();
    return std::nullopt;
}

std::optional<std::string> read_text(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace velmora
