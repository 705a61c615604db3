#pragma once

#include "installer/documents/documents.h"
#include "installer/base/server_path.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

/// One key of the manifest's section, as the check takes it.
struct ListedFile {
    std::string key;
    DocumentEntry entry;
    /// Where the key stands in the install folder; none when its name leads outside.
    std::optional<FolderPath> place;
};

/// A file the run downloads: a key the check found missing or outdated, or the runtime's
/// archive, whose entry is in "java.json".
struct PlannedDownload {
    std::string key;
    /// The name the download is stored under, as archives to unpack are named.
    std::optional<std::string> stored_as;
    /// The manifest's entry; empty for the runtime, whose entry is read from "java.json".
    DocumentEntry entry;
    bool runtime = false;
};

/// What a run learns from the release and the folder, step by step: the files the manifest
/// lists, the runtime's document where the runtime is fetched, and from the check what is
/// downloaded and unpacked.
struct ReleasePlan {
    std::vector<ListedFile> listed;
    /// "java.json", read only when the runtime is fetched.
    Document java_manifest;
    /// The runtime's archive key, when the runtime is fetched.
    std::optional<std::string> runtime_archive;
    /// The manifest's downloads in document order, then the runtime's.
    std::vector<PlannedDownload> downloads;
    /// The archives to unpack once downloaded: the runtime's first, then the manifest's.
    std::vector<std::string> to_unpack;
};

}  // namespace velmora
