#pragma once

#include "installer/files/install_folder.h"

#include <optional>
#include <vector>

namespace velmora {

/// Keeps every symbolic link in the install folder leading inside it, whoever made the link
/// and whenever. A link that led nowhere when it was made (its target's folder missing) can
/// be turned outward by a later archive or download that makes that folder; the installer
/// never follows such a link, but the launcher and its runtime do. So after each change a
/// run makes, every link the folder holds is checked again, and one that now leads out (or
/// that cannot be shown to keep inside) is removed with a log line.
class LinkSweep {
public:
    explicit LinkSweep(const InstallFolder& folder) : folder_(folder) {}

    /// After a download: downloads make no links, so the links already known are checked
    /// (the folder is searched for them the first time).
    void after_download();

    /// After an archive: it may have made links anywhere, so the folder is searched again.
    void after_unpack();

private:
    void check();

    const InstallFolder& folder_;
    std::optional<std::vector<FolderPath>> links_;
};

}  // namespace velmora
