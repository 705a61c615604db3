#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

/// Writes a file under a temporary name in the target's folder and puts it in place only
/// on commit, so the target is never torn. A replaced file keeps its permission bits; a new
/// one gets the default permissions of new files. Without a commit nothing is left behind.
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target);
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

private:
    struct Native;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::unique_ptr<Native> native_;
    std::string error_;
};

}  // namespace velmora
