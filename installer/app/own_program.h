#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

/// The installer as a player keeps it: on Linux the bundle the program was unpacked from (its
/// script names it in VELMORA_BUNDLE), else the running program. None when neither is known.
/// The bundle's name is taken out of the environment as it is read, so that no program the
/// installer starts (the updater) passes it on; start-up asks once. Needs the toolkit's
/// application object.
std::optional<std::filesystem::path> own_program();

}  // namespace velmora
