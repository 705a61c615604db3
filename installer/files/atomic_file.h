#pragma once

#include "installer/files/install_folder.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

/// Writes a file of the install folder under a temporary name beside its target and puts
/// it in place only on commit, so the target is never torn. A replaced file keeps its
/// permission bits; a new one gets the default permissions of new files. Without a commit
/// nothing is left behind, and a temporary file that an earlier run left (it was killed or
/// lost power) is removed before the new one is made. The finished file is flushed to
/// disk before it is renamed, and its folder after.
class AtomicFile {
public:
    AtomicFile(const InstallFolder& folder, const FolderPath& target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool is_open() const;
    bool write(std::string_view bytes);
    /// Moves the finished file over the target.
    bool commit();
    /// Drops the temporary file.
    void discard();
    /// The system's description of the last failure.
    const std::string& error() const { return error_; }

    /// The temporary name for a target name: ".{name}.part", or, where that would pass
    /// the system's 255-byte limit on names, ".velmora-{digest of the name}.part".
    static std::string temporary_name(const std::string& target_name);

private:
    struct Native;
    std::unique_ptr<Native> native_;
    std::string error_;
};

}  // namespace velmora
