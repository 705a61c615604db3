#include "installer/files/folder_lock.h"

#include "installer/platform/windows_text.h"

#include <windows.h>
#include <winternl.h>

// Not every SDK's winternl.h names it.
#ifndef FILE_OPEN_REPARSE_POINT
#define FILE_OPEN_REPARSE_POINT 0x00200000
#endif

namespace velmora {

namespace {

// Opens (making it where missing) the file `name` inside the folder `folder` by the folder's
// handle, never by a path joined from text, without following a reparse point.
HANDLE open_inside(HANDLE folder, const std::wstring& name, DWORD& error)
{
    UNICODE_STRING text{};
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE file = INVALID_HANDLE_VALUE;
    // Readers that only look (a scanner, the indexer) may share it; nobody may remove or
    // rename it while an installer has it open.
    const NTSTATUS status = NtCreateFile(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &io, nullptr,
                                         FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN_IF,
                                         FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT,
                                         nullptr, 0);
    if (!NT_SUCCESS(status)) {
        error = RtlNtStatusToDosError(status);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

}  // namespace

FolderLock::FolderLock(const InstallFolder& folder)
{
    // The walk refuses a reparse point on the way, the private folder's own included.
    Opened own = folder.open_folder(FolderPath{private_folder}, true);
    if (!own.ok()) {
        error_ = own.reason;
        return;
    }
    DWORD code = 0;
    NativeHandle file(reinterpret_cast<std::intptr_t>(
        open_inside(reinterpret_cast<HANDLE>(own.handle.get()), widen(file_name), code)));
    if (!file.valid()) {
        error_ = std::string(file_name) + ": " + describe_windows_error(code);
        return;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(file.get());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        error_ = std::string(file_name) + " is not a regular file";
        return;
    }
    // A lock on the file's bytes rather than an open that shares nothing, so that a scanner
    // reading the file for a moment is never taken for another installer. The lock belongs to
    // the handle: a second open in this process is refused as another installer's would be.
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        code = GetLastError();
        held_elsewhere_ = code == ERROR_LOCK_VIOLATION;
        error_ = held_elsewhere_ ? std::string("another installer holds it")
                                 : std::string(file_name) + ": " + describe_windows_error(code);
        return;
    }
    file_ = std::move(file);
}

}  // namespace velmora
