#include "installer/platform/private_file.h"

#include "installer/platform/windows_text.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace velmora {

OwnedStream create_private_file(const std::filesystem::path& path, std::string& reason)
{
    // The per-user application data folder is the user's own by its access list; CREATE_NEW
    // fails on an existing name, a link included.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = describe_windows_error(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        reason = "cannot open a C stream on the file";
        CloseHandle(handle);
        return nullptr;
    }
    // From here the descriptor owns the handle, and the stream the descriptor.
    OwnedStream stream(_fdopen(fd, "wb"));
    if (!stream) {
        reason = "cannot open a C stream on the file";
        _close(fd);
    }
    return stream;
}

}  // namespace velmora
