#pragma once

#include "installer/state.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class ArchiveKind { tar_gz, zip, unknown };

/// The kind of archive a name stands for, from its last component alone.
ArchiveKind archive_kind(std::string_view name);

/// Unpacks every queued archive into the install folder, then deletes every queued name.
void unpack_downloads(const State& state, const std::vector<std::string>& files_to_unpack);

}  // namespace velmora
