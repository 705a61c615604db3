#pragma once

#include "installer/base/failure.h"
#include "installer/base/profile.h"
#include "installer/base/server_path.h"
#include "installer/files/install_folder.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora {

/// A file the installer wrote into the install folder, as it was when written.
struct RecordedFile {
    /// Its SHA-256 then, lower-case hexadecimal: a file that no longer has it is the player's.
    std::string sha256;
    /// The archive it was unpacked from, by the name the archive was stored under; empty for
    /// a file of the manifest.
    std::string archive;

    bool operator==(const RecordedFile&) const = default;
};

/// What the installer itself made outside the install folder. Removal looks for each in the
/// place the system names at that time, under the installer's own name: a place read back
/// from a file is never removed on its word.
enum class OutsideEntry { desktop_shortcut, start_menu_shortcut, menu_entry, desktop_launcher, icon, uninstall_entry };

/// What the installer put on the machine for one install folder: the files it wrote there
/// (from the manifest and from archives), the runtime's folder, and what it made outside. Each
/// run writes it again at its end; the next run and the removal read it back.
struct InstallRecord {
    std::map<FolderPath, RecordedFile> files;
    std::optional<FolderPath> runtime_folder;
    std::set<OutsideEntry> outside;

    bool operator==(const InstallRecord&) const = default;
};

/// The record's place in the private folder.
FolderPath install_record_path();

/// The record a text holds, or none for a text that is no record: too large, not the expected
/// shape, an unknown field, a digest that is not 64 hexadecimal digits, or a name that the path
/// rules of `profile` would not take from the server (it leaves the folder, reaches the private
/// folder, or is not written in its one plain form). The installer wrote the record, but the
/// file is on the player's disk: it is believed no more than the server.
std::optional<InstallRecord> parse_install_record(const Profile& profile, std::string_view text);

/// The record's text.
std::string install_record_text(const InstallRecord& record);

/// A record read back from a folder.
struct RecordRead {
    enum class Found { record, none, damaged };
    Found found = Found::none;
    /// Empty unless found: nothing is removed on the word of a damaged record.
    InstallRecord record;
};

/// Reads the folder's record strictly (see parse_install_record).
RecordRead read_install_record(const InstallFolder& folder, const Profile& profile);

/// Writes the record atomically into the private folder (made when missing); the failure, if
/// it fails.
std::optional<Failure> write_install_record(const InstallFolder& folder, const InstallRecord& record);

/// Why a recorded path cannot be taken as it stands: a link (or anything but a folder) on its
/// way, which neither the removal nor the sweep of dropped files ever follows; none when every
/// folder on the way is a folder, or when one on the way is missing (nothing stands there).
std::optional<std::string> obstacle_on_the_way(const InstallFolder& folder, const FolderPath& path);

/// The name an entry is written under.
std::string_view outside_entry_name(OutsideEntry entry);

}  // namespace velmora
