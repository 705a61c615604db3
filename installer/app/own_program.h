#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

/// The bundle the program was unpacked from, as the Linux bundle's script names it in
/// VELMORA_BUNDLE: an absolute path to a plain file, else none (and always none on Windows).
/// The name is taken out of the environment, so that no program the installer starts (the
/// updater) passes it on; start-up asks once, before any thread of its own runs.
std::optional<std::filesystem::path> take_bundle_name();

/// The installer as a player keeps it: the bundle it came in where there is one, else the
/// running program. None when neither is known. Needs the toolkit's application object.
std::optional<std::filesystem::path> own_program(const std::optional<std::filesystem::path>& bundle);

}  // namespace velmora
