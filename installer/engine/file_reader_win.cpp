#include "installer/engine/file_reader.h"

#include "installer/windows_text.h"

#include <windows.h>

namespace velmora {

namespace {

}  // namespace

struct FileReader::Native {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Native()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

FileReader::FileReader(const std::filesystem::path& path) : native_(std::make_unique<Native>())
{
    native_->handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (native_->handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        missing_ = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        error_ = describe_windows_error(code);
        return;
    }
    buffer_ = std::make_unique<char[]>(block_size);
}

FileReader::~FileReader() = default;

bool FileReader::is_open() const
{
    return native_->handle != INVALID_HANDLE_VALUE;
}

bool FileReader::read(std::string_view& block)
{
    DWORD count = 0;
    if (!ReadFile(native_->handle, buffer_.get(), static_cast<DWORD>(block_size), &count, nullptr)) {
        error_ = describe_windows_error(GetLastError());
        block = {};
        return false;
    }
    block = std::string_view(buffer_.get(), count);
    return true;
}

}  // namespace velmora
