#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace velmora::test {

/// A fresh folder that is removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// Writes `content` to `path`, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& content);

/// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

/// Every file below `root` by its relative path, with its content ("/" for a folder); empty when
/// `root` is not there. Taken before and after a run, it shows that the run wrote nothing.
std::map<std::string, std::string> files_below(const std::filesystem::path& root);

/// `size` bytes that do not compress, the same for the same seed on every run.
std::string random_bytes(std::size_t size, std::uint64_t seed);

/// SHA-256 of a text, in lower-case hex, computed in one go.
std::string sha256_of(const std::string& content);

}  // namespace velmora::test
