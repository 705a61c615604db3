#pragma once

#include "installer/files/install_folder.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

/// Writes a file of the install folder under a temporary name beside its target and puts
/// it in place only on commit, so the target is never torn. A replaced file keeps its
/// permission bits; a new one gets the default permissions of new files. Without a commit
/// nothing is left behind, and a temporary file that an earlier run left (it was killed or
/// lost power) is removed before the new one is made. The finished file is flushed to
/// disk before it is renamed, and its folder after.
class AtomicFile {
public:
    /// Asks to continue the temporary file an earlier run kept for the target (see keep()).
    struct ContinueKept {};

    /// The temporary file stands beside the target, under temporary_name().
    AtomicFile(const InstallFolder& folder, const FolderPath& target);
    /// The temporary file stands at `temporary`, anywhere in the folder on the target's file
    /// system (its folders are made as needed), so that no other name of the folder can meet it.
    AtomicFile(const InstallFolder& folder, const FolderPath& target, const FolderPath& temporary);
    /// Opens the kept temporary file of `target` for appending, when there is one and it is a
    /// plain file of its own (never a link, never a file with a second name); not open
    /// otherwise, and nothing is made.
    AtomicFile(const InstallFolder& folder, const FolderPath& target, ContinueKept);
    /// The same for a temporary file kept at `temporary`.
    AtomicFile(const InstallFolder& folder, const FolderPath& target, const FolderPath& temporary, ContinueKept);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    /// A moved-from file holds nothing and removes nothing.
    AtomicFile(AtomicFile&&) noexcept;

    bool is_open() const;
    bool write(std::string_view bytes);
    /// Moves the finished file over the target: flush_content(), move_into_place() and
    /// flush_folder() in turn.
    bool commit();
    /// The first step of a commit: the content reaches the disk and the file is closed. Files
    /// committed together take this step one after another before any takes the next, so
    /// that one flush of the disk's journal carries them all.
    bool flush_content();
    /// The second: the file's name becomes the target's.
    bool move_into_place();
    /// The last: the folder's entry reaches the disk.
    bool flush_folder();
    /// Tells the target's folder apart from others, so that a folder is flushed once for
    /// all the files committed into it together (0 where the system gives no such number).
    std::pair<std::uint64_t, std::uint64_t> folder_identity() const;
    /// Drops the temporary file.
    void discard();
    /// Closes the temporary file and leaves it where it is, so that a later run may continue it.
    void keep();
    /// Bytes the temporary file held when it was opened (0 for a new one).
    std::int64_t kept_size() const { return kept_size_; }
    /// The system's description of the last failure.
    const std::string& error() const { return error_; }

    /// The temporary file's place beside `target`.
    static FolderPath beside(const FolderPath& target);

    /// The temporary name for a target name: ".{name}.part", or, where that would pass
    /// the system's 255-byte limit on names, ".velmora-{digest of the name}.part".
    static std::string temporary_name(const std::string& target_name);

    /// The name of a small file beside the target that belongs to it, `.{name}{suffix}`, or a
    /// digest of the name where that would pass the system's limit (the temporary file's rule).
    static std::string side_name(const std::string& target_name, const std::string& suffix);

private:
    struct Native;
    std::unique_ptr<Native> native_;
    std::string error_;
    std::int64_t kept_size_ = 0;
};

}  // namespace velmora
