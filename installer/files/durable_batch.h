#pragma once

#include "installer/files/atomic_file.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velmora {

/// Finished files put in place together. One by one, each file's content and then its
/// folder's entry would cost two flushes of the disk's journal per file, which is most of
/// the time of many small downloads. A batch flushes every file's content first (the first
/// flush carries the journal for all), then renames each over its target, then flushes each
/// folder once. Until settle() returns, a file stands under its temporary name only, so a
/// power cut leaves the target as it was, never torn.
class DurableBatch {
public:
    /// A file that could not be put in place, by the order in which it was added.
    struct Failure {
        std::size_t index = 0;
        std::string reason;
    };

    DurableBatch() = default;
    DurableBatch(const DurableBatch&) = delete;
    DurableBatch& operator=(const DurableBatch&) = delete;
    /// Files still waiting are dropped: their targets stay as they were.
    ~DurableBatch() = default;

    /// Takes a written file in place of its commit; `target` is its place in the install folder.
    void add(AtomicFile file, FolderPath target);
    /// True when a waiting file would take `target`'s place or its temporary name, or stands
    /// under a name `target`'s temporary file would take (letters compared without case): a
    /// new file for that place, or its removal, must wait until the batch has settled.
    bool holds(const FolderPath& target) const;
    std::size_t size() const { return files_.size(); }
    bool empty() const { return files_.empty(); }
    /// Puts every waiting file in place, in the order added, and empties the batch.
    std::vector<Failure> settle();

private:
    struct Waiting {
        AtomicFile file;
        FolderPath target;
    };
    std::vector<Waiting> files_;
};

}  // namespace velmora
