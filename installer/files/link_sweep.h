#pragma once

#include "installer/files/install_folder.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// The links the installer made: each one's real place in the folder, with the text it held
/// when it was made.
using LinkRecord = std::map<FolderPath, std::string>;

/// Keeps every symbolic link the installer made in the install folder leading inside it. A
/// link an archive made that led nowhere when it was made (its target's folder missing) can be
/// turned outward by a later archive or download that makes that folder; the installer never
/// follows such a link, but the launcher and its runtime do. So after each change a run makes,
/// every link the installer made, in this run or an earlier one, is checked again, and one
/// that now leads out (or that cannot be shown to keep inside) is removed with a log line.
///
/// Links the player made (a folder moved to another disk and linked back, a common habit) are
/// the player's: never removed and never followed. The installer knows its own by a record in
/// its private folder, written as archives make links, of each link's place and the text it
/// held when made; a link it does not list, or one that holds another text now (the player
/// replaced it), is the player's.
class LinkSweep {
public:
    /// Reads the record of the links earlier runs made; a missing or damaged one lists none.
    explicit LinkSweep(const InstallFolder& folder);

    /// After a download: the links the installer made are checked.
    void after_download();

    /// After an archive made `made` (each at its real place): they join the record, the record
    /// is written again, and every link in it is checked.
    void after_unpack(const std::vector<FolderPath>& made);

    /// The links the record lists now.
    const LinkRecord& known() const { return known_; }

private:
    void check();
    void save();

    const InstallFolder& folder_;
    LinkRecord known_;
};

/// The record's place in the private folder.
FolderPath link_record_path();

/// The links a record's text lists; none for a text that is no record (too large, not the
/// expected shape, a name that no system call would take as it stands, or an empty target).
std::optional<LinkRecord> parse_link_record(std::string_view text);

/// A record's text.
std::string link_record_text(const LinkRecord& links);

}  // namespace velmora
