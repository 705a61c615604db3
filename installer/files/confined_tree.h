#pragma once

#include "installer/files/install_folder.h"
#include "installer/base/failure.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// A name inside the tree, as components relative to its root ("..", if any, is resolved on disk).
using TreePath = FolderPath;

/// A modification time to apply.
struct FileTime {
    std::int64_t seconds = 0;
    long nanoseconds = 0;
};

/// Hands out a file's content: fills `chunk` and its `offset`; an empty chunk ends the file.
/// Returns false with `error` set when the content cannot be read.
using ContentSource = std::function<bool(std::string_view& chunk, std::int64_t& offset, std::string& error)>;

/// Creates folders, files and links below the install folder and nowhere else. Every
/// operation resolves its path through the folder's handle against what is on disk at that
/// moment, follows only links that stay inside, and never writes through a link: a write
/// that would leave the folder fails. Each operation returns its failure, with the system's
/// error where the system refused, or nothing on success.
class ConfinedTree {
public:
    explicit ConfinedTree(const InstallFolder& folder);
    ~ConfinedTree();
    ConfinedTree(const ConfinedTree&) = delete;
    ConfinedTree& operator=(const ConfinedTree&) = delete;

    /// Why the root could not be opened, if it could not.
    std::optional<Failure> open_error() const;

    /// A folder, with any missing parents, in the system's default permissions.
    std::optional<Failure> make_directory(const TreePath& path, std::optional<FileTime> time = std::nullopt);

    /// A regular file replacing whatever non-folder stands there. Without `mode` the file
    /// gets the default permissions of new files.
    std::optional<Failure> write_file(const TreePath& path, const ContentSource& content,
                                      std::optional<std::uint32_t> mode, std::optional<FileTime> time);

    /// A symbolic link whose relative `target` must resolve inside the tree.
    std::optional<Failure> make_symlink(const TreePath& path, const std::string& target);

    /// A hard link to the existing file `target`, which must lie inside the tree.
    std::optional<Failure> make_hardlink(const TreePath& path, const TreePath& target,
                                         std::optional<std::uint32_t> mode, std::optional<FileTime> time);

    /// Removes the file or link at `path`, never a folder; quietly does nothing where
    /// nothing stands.
    void remove_entry(const TreePath& path);

    /// Applies folder times last, since writing into a folder changes its time.
    void finish_directory_times();

    /// Checks every link made so far, however later members rearranged the tree: one that
    /// now resolves outside the folder is removed, and the first such is reported.
    std::optional<Failure> check_links();

    /// Every link this tree made so far, at its real place (empty where links are not made).
    std::vector<TreePath> links_made() const;

    /// Every regular file (and hard link) this tree wrote so far, at its real place where the
    /// system can tell it, in the order written; a file removed since may still be listed.
    std::vector<TreePath> files_made() const;

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

}  // namespace velmora
