#pragma once

#include "installer/documents/root_document.h"
#include "installer/files/install_folder.h"
#include "installer/base/failure.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

/// The file in the installer's private folder that keeps the number of the last signed
/// release installed there, so that an older release served again is refused.
inline constexpr const char* release_record_name = "release";

/// Where installers before the private folder kept it, at the install folder's root (where a
/// key could name it); still read, so that an update keeps the folder's protection.
inline constexpr const char* legacy_release_record_name = ".velmora-release";

/// The last release number accepted for the folder; 0 when none was recorded (or the record
/// cannot be read, which only a hand in the folder can cause). Where the private folder holds
/// no record yet, the one at the legacy place counts.
std::uint64_t last_accepted_release(const InstallFolder& folder);

/// Whether the private folder holds a readable record (one at the legacy place alone is
/// moved there by the next accepted release, even an unchanged one).
bool has_private_release_record(const InstallFolder& folder);

/// Records `release` as accepted, replacing the record in one step; the failure when it
/// cannot be written.
std::optional<Failure> record_accepted_release(const InstallFolder& folder, std::uint64_t release);

/// The files in the private folder that keep the newest root accepted there (the publisher's
/// own text of it) and the version of the last timestamp, so that no older one is taken again.
inline constexpr const char* root_record_name = "root.json";
inline constexpr const char* timestamp_record_name = "timestamp";

/// The newest root the folder accepted; none when none was kept. A record that does not read
/// as a root counts as none, and the run starts again from the built-in keys.
std::optional<RootDocument> accepted_root(const InstallFolder& folder);

/// Keeps `root` as the folder's newest, replacing the record in one step.
std::optional<Failure> record_accepted_root(const InstallFolder& folder, const RootDocument& root);

/// The version of the last timestamp accepted for the folder; 0 when none was recorded.
std::uint64_t last_accepted_timestamp(const InstallFolder& folder);

/// Records `version` as the last timestamp accepted.
std::optional<Failure> record_accepted_timestamp(const InstallFolder& folder, std::uint64_t version);

}  // namespace velmora
