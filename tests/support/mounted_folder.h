#pragma once

#include <filesystem>
#include <string>

namespace velmora::test {

/// A file system of its own (a tmpfs of `size`, "2m" say) mounted on `folder` for one test, as
/// a player's small partition, second disk or USB stick; unmounted when the object goes.
/// Mounting needs root: where it cannot be made, `skip_reason()` says why, for GTEST_SKIP.
class MountedFolder {
public:
    MountedFolder(const std::filesystem::path& folder, const std::string& size);
    ~MountedFolder();
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

    /// Empty once mounted.
    const std::string& skip_reason() const { return skip_reason_; }

private:
    std::filesystem::path folder_;
    std::string skip_reason_;
};

}  // namespace velmora::test
