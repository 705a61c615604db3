#pragma once

#include "installer/base/failure.h"
#include "installer/base/server_path.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// An open file or folder handle of the system (a descriptor or a HANDLE), closed when it goes.
class NativeHandle {
public:
    NativeHandle() = default;
    explicit NativeHandle(std::intptr_t value) : value_(value) {}
    ~NativeHandle() { reset(); }
    NativeHandle(NativeHandle&& other) noexcept : value_(other.release()) {}
    NativeHandle& operator=(NativeHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            value_ = other.release();
        }
        return *this;
    }
    NativeHandle(const NativeHandle&) = delete;
    NativeHandle& operator=(const NativeHandle&) = delete;

    bool valid() const { return value_ != invalid; }
    std::intptr_t get() const { return value_; }
    std::intptr_t release()
    {
        const auto value = value_;
        value_ = invalid;
        return value;
    }
    void reset();

    static constexpr std::intptr_t invalid = -1;

private:
    std::intptr_t value_ = invalid;
};

/// Whether the system takes `component` as exactly one name, the one that was checked: not
/// empty and no NUL byte (which would end it early) or '/'. On Windows the whole rule of
/// the "nt" profile: no '\\', ':', device name, trailing dot or space, and never "." or
/// "..", which Win32 folds away by text. Every call that hands a component to the system
/// checks it first, so that no name can differ between the check and the use, whatever
/// rules let it through before.
inline bool is_plain_component(const std::string& component)
{
#ifdef _WIN32
    return component != "." && component != ".." && component_allowed(Profile{"nt"}, component);
#else
    return !component.empty() && component.find_first_of(std::string_view("\0/", 2)) == std::string::npos;
#endif
}

/// What an attempt to open something inside the folder gave.
struct Opened {
    NativeHandle handle;
    bool missing = false;  ///< nothing stands at the path (or a folder on the way is missing)
    std::string reason;    ///< the failure's description; empty on success
    std::int64_t size = -1;  ///< a file's size when it was opened, where the open learnt it

    bool ok() const { return handle.valid(); }
};

/// `folder` as system calls take it: on Windows in the extended-length form ("\\?\C:\..."),
/// so that a folder whose path passes 260 characters can be made and opened; elsewhere as it is.
std::filesystem::path system_form(const std::filesystem::path& folder);

/// The install folder as a handle: every operation on a path that the server names goes
/// through it, and resolution never leaves the folder, whatever links, junctions or drive
/// components lie on the way. On Linux the kernel enforces it (openat2 with RESOLVE_BENEATH:
/// links are followed only while they stay inside); where that call is missing, a walk
/// that opens one component at a time and follows no link at all. On Windows a walk that
/// refuses every reparse point on the way, with the path rules refusing drives and streams.
class InstallFolder {
public:
    /// Opens the folder, which must exist.
    explicit InstallFolder(std::filesystem::path root);
    ~InstallFolder();
    InstallFolder(const InstallFolder&) = delete;
    InstallFolder& operator=(const InstallFolder&) = delete;

    /// Why the folder itself could not be opened, if it could not.
    const std::optional<Failure>& open_error() const { return open_error_; }
    const std::filesystem::path& root() const { return root_; }
    /// The full path of `path`, for log lines.
    std::filesystem::path native_path(const FolderPath& path) const;
    /// The full path of `path` as system calls take it: on Windows in the extended-length
    /// form ("\\?\C:\..."), which no 260-character limit applies to; elsewhere native_path.
    std::filesystem::path system_path(const FolderPath& path) const;
    /// The root in the same form.
    const std::filesystem::path& system_root() const { return system_root_; }

    /// Opens a regular file for reading. Never blocks: a pipe, socket or device at the
    /// path is refused as "not a regular file".
    Opened open_file(const FolderPath& path) const;

    /// Opens the folder that holds the last component of `path`; with `create`, missing
    /// folders on the way are made.
    Opened open_parent(const FolderPath& path, bool create) const;

    /// Opens the folder `path` names (the root for an empty path); with `create`, makes
    /// it and any missing folders on the way.
    Opened open_folder(const FolderPath& path, bool create) const;

    /// What stands at the path, without following a link in its last component.
    enum class Kind { nothing, file, folder, link, other };
    Kind kind_of(const FolderPath& path, std::string& error) const;

    /// Whether the entry `name` in the open folder `parent` is the installer's private folder or
    /// lies in it, however the path that led there was spelt (a link that stays inside, "..",
    /// another case). Paths the server names must never land there; the installer's own reach
    /// it by its name alone. On Windows, where no link is followed, by its name at the root.
    bool is_private_place(std::intptr_t parent, const std::string& name) const;

    /// Removes the file or link at the path, never a folder; the failure, if it fails.
    /// A path that does not start at the private folder but would land in it is refused.
    std::optional<Failure> remove_file(const FolderPath& path) const;

    /// Removes the empty folder at the path, never a file, a link or a folder that still holds
    /// something; the failure, if it fails. The private folder is refused as remove_file does.
    std::optional<Failure> remove_folder(const FolderPath& path) const;

    /// The text the symbolic link at `path` holds (not following it); none when no link stands
    /// there or it cannot be read. None on Windows, where no link is ever followed or swept.
    std::optional<std::string> link_target(const FolderPath& path) const;

    /// Nothing when the link at `path` (its real place: no link and no ".." on the way) keeps
    /// inside the folder: it resolves inside, or, where it cannot be resolved yet, its
    /// target's text alone stays inside. Otherwise why it cannot be kept.
    std::optional<Failure> check_link(const FolderPath& path) const;

    /// The names of the plain files (no links, folders or devices) in the folder `path`
    /// names, in no particular order; empty when it cannot be opened.
    std::vector<std::string> file_names(const FolderPath& path) const;

    /// Every name in the folder `path` names (files, folders, links and anything else alike),
    /// in no particular order; empty when it cannot be opened.
    std::vector<std::string> entry_names(const FolderPath& path) const;

    /// Every symbolic link the folder holds, at its real place, found without following
    /// any. Empty on Windows, where nothing that reaches the folder follows a reparse point.
    std::vector<FolderPath> links() const;

    /// Whether paths are resolved by the walk that follows no link (old kernels, sandboxes).
    static bool resolves_by_walk();

    /// Tests only: use the walk that stands in where the kernel cannot confine (Linux).
    static void force_component_walk(bool walk);

    /// The system's handle of the root, for the platform's own code.
    std::intptr_t native_root() const { return handle_.get(); }

private:
    std::filesystem::path root_;
    std::filesystem::path system_root_;
    NativeHandle handle_;
    std::optional<Failure> open_error_;
    bool root_missing_ = false;

    /// What an operation says when the folder itself could not be opened.
    std::string not_open_reason() const;
};

}  // namespace velmora
