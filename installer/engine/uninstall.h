#pragma once

#include "installer/base/cancellation.h"
#include "installer/base/profile.h"
#include "installer/engine/install_record.h"
#include "installer/files/install_folder.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

/// What a removal would take from a folder, told before it starts.
struct RemovalPreview {
    std::filesystem::path folder;
    bool folder_exists = false;
    RecordRead::Found record = RecordRead::Found::none;
    /// Files the record lists that still stand in the folder.
    std::size_t files = 0;
    std::set<OutsideEntry> outside;
};

/// Looks at the folder and its record without changing anything.
RemovalPreview preview_removal(const std::filesystem::path& folder, const Profile& profile);

/// Removes what the installer made outside the folder (shortcuts, menu and desktop entries, the
/// icon, the uninstall entry), given what the record lists (nothing without one) and whether
/// there was a record at all; gives a line for each that could not be removed.
using OutsideRemoval =
    std::function<std::vector<std::string>(const std::set<OutsideEntry>& recorded, bool have_record)>;

/// What a removal is asked to do.
struct RemovalRequest {
    std::filesystem::path folder;
    Profile profile;
    /// Also remove everything else in the folder: the player's saves, settings, logs. Taken
    /// only where the folder has an install record and is not too wide (see `protected_folders`).
    bool player_files = false;
    OutsideRemoval outside;
    /// Removes one file of the folder (a seam: a test stands in for a file another program
    /// holds open); none means the folder's own remove_file.
    std::function<std::optional<Failure>(const InstallFolder&, const FolderPath&)> remove_file;
    /// Folders whose content no removal empties wholesale: the player's files are never removed
    /// from one of them, nor from a folder that holds one (the home folder a player installed
    /// into, or its parent), nor from a file system's root.
    std::vector<std::filesystem::path> protected_folders;
    /// Read before each file: once set, the files not yet reached stay, recorded as the
    /// installer's for the next removal, and so do the shortcuts and entries. None: nothing
    /// stops the removal. It must outlive it.
    const Cancellation* cancellation = nullptr;
};

/// How a removal went.
struct RemovalReport {
    std::size_t removed = 0;
    /// One line per thing that could not be removed, with the reason.
    std::vector<std::string> not_removed;
    /// Files kept because the player changed them.
    std::size_t kept = 0;
    bool folder_removed = false;
    /// Another installer works on the folder: nothing was touched.
    bool refused = false;
    /// The cancellation ended the removal before it was through.
    bool stopped = false;
};

/// Removes what the record lists from the folder (through the confined handle: a name on whose
/// way a link stands is refused, never followed; a file the player changed stays unless the
/// player's files go too, and one that cannot be read to tell is reported, not removed), the
/// installer's private folder, with `player_files` everything else, the folders left empty,
/// the folder itself when it is then empty, and what the installer made outside it. Without a
/// valid record (or where the private folder is not a folder) nothing in the folder is removed.
/// A file that cannot be removed (another program holds it open) is reported and the rest
/// removed; the private folder, with a record of what is left, and the entries outside then
/// stay, so that the removal can be started again the same way. Every step has its log line;
/// the last says how it ended.
RemovalReport remove_installation(const RemovalRequest& request);

}  // namespace velmora
