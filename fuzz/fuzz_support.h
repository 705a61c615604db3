#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace velmora::fuzz {

/// A scratch folder for one input: "install" (the install folder) and "sentinel" beside it,
/// holding a file, a folder and a link of its own. Removed when the object goes.
///
/// The two stand `climb_depth` folders below the scratch folder's top, all watched: an archive
/// that climbs out of the install folder by up to that many levels lands where the check sees
/// it, instead of somewhere else on the machine where nothing would.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    static constexpr int climb_depth = 8;

    const std::filesystem::path& install() const { return install_; }
    /// Writes the input as a file of the install folder.
    std::filesystem::path write(const std::string& name, const std::uint8_t* data, std::size_t size) const;
    /// Aborts when anything beside the install folder changed.
    void check_sentinel() const;

private:
    /// The snapshot without the install folder and what it holds.
    std::map<std::string, std::string> outside_install(std::map<std::string, std::string> seen) const;

    std::filesystem::path root_;
    std::filesystem::path install_;
    std::string install_relative_;  // the install folder, relative to root_
    std::map<std::string, std::string> sentinel_before_;
};

/// Runs `body` once for each way the install folder resolves paths that this system has: the
/// component walk that stands in where the kernel cannot confine, and the kernel-confined
/// one (openat2) where the kernel has it, which stays in force afterwards. Both must keep an
/// archive inside the folder, so every input is tried on both.
void for_each_resolution(const std::function<void()>& body);

}  // namespace velmora::fuzz
