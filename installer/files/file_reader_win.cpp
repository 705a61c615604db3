#include "installer/files/file_reader.h"

#include "installer/files/held_files.h"

#include "installer/platform/windows_text.h"

#include <windows.h>

namespace velmora {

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
    retry_while_held([&] {
        native_->handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        return native_->handle != INVALID_HANDLE_VALUE;
    });
    if (native_->handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        missing_ = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        error_ = describe_windows_error(code);
        return;
    }
}

FileReader::FileReader(const InstallFolder& folder, const FolderPath& path) : native_(std::make_unique<Native>())
{
    Opened opened = folder.open_file(path);
    if (!opened.ok()) {
        missing_ = opened.missing;
        error_ = opened.reason;
        return;
    }
    native_->handle = reinterpret_cast<HANDLE>(opened.handle.release());
}

FileReader::~FileReader() = default;

std::int64_t FileReader::seek(std::int64_t offset, int whence)
{
    LARGE_INTEGER to{};
    LARGE_INTEGER at{};
    to.QuadPart = offset;
    const DWORD method = whence == 1 ? FILE_CURRENT : whence == 2 ? FILE_END : FILE_BEGIN;
    if (!SetFilePointerEx(native_->handle, to, &at, method)) {
        error_ = describe_windows_error(GetLastError());
        return -1;
    }
    return at.QuadPart;
}

bool FileReader::read_at(std::int64_t offset, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset & 0xffffffff);
        where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        DWORD count = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!ReadFile(native_->handle, bytes, chunk, &count, &where) || count == 0) {
            error_ = count == 0 ? "unexpected end of file" : describe_windows_error(GetLastError());
            return false;
        }
        bytes += count;
        offset += count;
        size -= count;
    }
    return true;
}

std::int64_t FileReader::size() const
{
    LARGE_INTEGER size{};
    if (native_->handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(native_->handle, &size))
        return -1;
    return size.QuadPart;
}

bool FileReader::is_open() const
{
    return native_->handle != INVALID_HANDLE_VALUE;
}

void FileReader::prepare(std::int64_t) {}

bool FileReader::read(std::string_view& block)
{
    if (!buffer_)
        buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
    DWORD count = 0;
    if (!ReadFile(native_->handle, buffer_.get(), static_cast<DWORD>(capacity_), &count, nullptr)) {
        error_ = describe_windows_error(GetLastError());
        block = {};
        return false;
    }
    block = std::string_view(buffer_.get(), count);
    return true;
}

}  // namespace velmora
