#include "installer/engine/atomic_file.h"

#include "installer/windows_text.h"

#include <windows.h>

#include <random>

namespace velmora {

struct AtomicFile::Native {
    HANDLE handle = INVALID_HANDLE_VALUE;
    void close()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    ~Native() { close(); }
};

namespace {

std::wstring random_suffix()
{
    static constexpr wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::wstring suffix;
    for (int i = 0; i < 10; ++i)
        suffix.push_back(letters[device() % (sizeof letters / sizeof letters[0] - 1)]);
    return suffix;
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)), native_(std::make_unique<Native>())
{
    for (int attempt = 0; attempt < 16 && native_->handle == INVALID_HANDLE_VALUE; ++attempt) {
        temporary_ = target_;
        temporary_.replace_filename(L"." + target_.filename().wstring() + L".part-" + random_suffix());
        native_->handle = CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (native_->handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (native_->handle == INVALID_HANDLE_VALUE) {
        error_ = describe_windows_error(GetLastError());
        temporary_.clear();
    }
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::is_open() const
{
    return native_->handle != INVALID_HANDLE_VALUE;
}

bool AtomicFile::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(native_->handle, bytes.data(), chunk, &written, nullptr)) {
            error_ = describe_windows_error(GetLastError());
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool AtomicFile::commit()
{
    if (native_->handle == INVALID_HANDLE_VALUE)
        return false;
    native_->close();
    if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error_ = describe_windows_error(GetLastError());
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
        DeleteFileW(temporary_.c_str());
    temporary_.clear();
}

}  // namespace velmora
