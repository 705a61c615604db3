#include "installer/files/atomic_file.h"

#include "installer/files/held_files.h"
#include "installer/platform/windows_text.h"

#include <windows.h>

namespace velmora {

struct AtomicFile::Native {
    NativeHandle folder;  // held open, so the folder cannot be swapped while the file is written
    NativeHandle temporary_folder;  // the same for the temporary file's folder
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::filesystem::path target;
    std::filesystem::path temporary;
    void close()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    ~Native() { close(); }

    // Opens both folders; the temporary file's is made when it is not the target's.
    bool open_folders(const InstallFolder& install, const FolderPath& target_path, const FolderPath& temporary_path,
                      std::string& error)
    {
        if (target_path.empty() || temporary_path.empty()) {
            error = "no name to write";
            return false;
        }
        Opened parent = install.open_parent(target_path, false);
        if (!parent.ok()) {
            error = parent.reason;
            return false;
        }
        const bool same_folder = FolderPath(target_path.begin(), target_path.end() - 1)
                                 == FolderPath(temporary_path.begin(), temporary_path.end() - 1);
        Opened temporary_parent = install.open_parent(temporary_path, !same_folder);
        if (!temporary_parent.ok()) {
            error = temporary_parent.reason;
            return false;
        }
        folder = std::move(parent.handle);
        temporary_folder = std::move(temporary_parent.handle);
        target = install.system_path(target_path);
        temporary = install.system_path(temporary_path);
        return true;
    }
};

AtomicFile::AtomicFile(const InstallFolder& folder, const FolderPath& target, const FolderPath& temporary)
    : native_(std::make_unique<Native>())
{
    if (!native_->open_folders(folder, target, temporary, error_)) {
        native_->temporary.clear();
        return;
    }
    // Debris of an earlier run that was killed: a file under our own temporary name.
    const DWORD attributes = GetFileAttributesW(native_->temporary.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
        && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        DeleteFileW(native_->temporary.c_str());
    // Debris just removed may stay "delete pending" while a scanner still holds it.
    retry_while_held([&] {
        native_->handle = CreateFileW(native_->temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        return native_ && native_->handle != INVALID_HANDLE_VALUE;
    });
    if (native_->handle == INVALID_HANDLE_VALUE) {
        error_ = describe_windows_error(GetLastError());
        native_->temporary.clear();
    }
}

AtomicFile::AtomicFile(const InstallFolder& folder, const FolderPath& target, const FolderPath& temporary,
                       ContinueKept)
    : native_(std::make_unique<Native>())
{
    if (!native_->open_folders(folder, target, temporary, error_)) {
        native_->temporary.clear();
        return;
    }
    const DWORD attributes = GetFileAttributesW(native_->temporary.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
        || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error_ = "no kept part";
        native_->temporary.clear();
        return;
    }
    native_->handle = CreateFileW(native_->temporary.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Judged on the opened file, not the name checked above: a part with a second name (a
    // hard link an archive made) would carry the appended bytes into another file.
    BY_HANDLE_FILE_INFORMATION opened{};
    if (native_->handle != INVALID_HANDLE_VALUE
        && (!GetFileInformationByHandle(native_->handle, &opened) || opened.nNumberOfLinks != 1
            || (opened.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)) {
        error_ = "the kept part is not a plain file of its own";
        native_->close();
        native_->temporary.clear();  // whatever stands there is not ours to remove here
        return;
    }
    LARGE_INTEGER size{};
    if (native_->handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(native_->handle, &size)
        || !SetFilePointerEx(native_->handle, LARGE_INTEGER{}, nullptr, FILE_END)) {
        error_ = describe_windows_error(GetLastError());
        native_->close();
        native_->temporary.clear();
        return;
    }
    kept_size_ = size.QuadPart;
}

void AtomicFile::keep()
{
    if (!native_)
        return;
    native_->close();
    native_->temporary.clear();
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::is_open() const
{
    return native_ && native_->handle != INVALID_HANDLE_VALUE;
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

AtomicFile::AtomicFile(AtomicFile&&) noexcept = default;

bool AtomicFile::commit()
{
    return flush_content() && move_into_place() && flush_folder();
}

bool AtomicFile::flush_content()
{
    if (!native_ || native_->handle == INVALID_HANDLE_VALUE)
        return false;
    // The content reaches the disk before the name does.
    if (!FlushFileBuffers(native_->handle)) {
        error_ = describe_windows_error(GetLastError());
        discard();
        return false;
    }
    native_->close();
    return true;
}

bool AtomicFile::move_into_place()
{
    if (!native_ || native_->temporary.empty())
        return false;
    // The target may be held a moment by a scanner or the launcher: replaced once it is free.
    // MOVEFILE_WRITE_THROUGH returns once the new name is on the disk.
    if (!retry_while_held([&] {
            return MoveFileExW(native_->temporary.c_str(), native_->target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   != 0;
        })) {
        error_ = describe_windows_error(GetLastError());
        discard();
        return false;
    }
    native_->temporary.clear();
    return true;
}

bool AtomicFile::flush_folder()
{
    return native_ != nullptr;
}

std::pair<std::uint64_t, std::uint64_t> AtomicFile::folder_identity() const
{
    return {0, 0};
}

void AtomicFile::discard()
{
    if (!native_)
        return;
    native_->close();
    if (!native_->temporary.empty())
        DeleteFileW(native_->temporary.c_str());
    native_->temporary.clear();
}

}  // namespace velmora
