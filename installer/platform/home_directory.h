#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

/// The current user's home folder as the operating system reports it, if it reports one.
std::optional<std::filesystem::path> home_directory();

}  // namespace velmora
