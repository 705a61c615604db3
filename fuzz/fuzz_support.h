#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace velmora::fuzz {

/// A scratch folder for one input: "install" (the install folder) and "sentinel" beside it,
/// holding a file, a folder and a link of its own. Removed when the object goes.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& install() const { return install_; }
    /// Writes the input as a file of the install folder.
    std::filesystem::path write(const std::string& name, const std::uint8_t* data, std::size_t size) const;
    /// Aborts when anything beside the install folder changed.
    void check_sentinel() const;

private:
    std::filesystem::path root_;
    std::filesystem::path install_;
    std::map<std::string, std::string> sentinel_before_;
};

}  // namespace velmora::fuzz
