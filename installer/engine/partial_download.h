#pragma once

#include "installer/files/install_folder.h"

#include <optional>
#include <string>

namespace velmora {

/// What a run leaves beside the kept part of a download it could not finish, so that a later
/// run may continue it: where the bytes came from and the digest the whole file must have.
/// A part is kept only for a download that a digest pins, so bytes a crash left torn are
/// caught at the end and never installed.
struct PartialRecord {
    std::string url;
    std::string sha256;

    bool operator==(const PartialRecord&) const = default;
};

/// The record beside `target`, if one reads.
std::optional<PartialRecord> read_partial_record(const InstallFolder& folder, const FolderPath& target);

/// Writes the record beside `target` in one step; false when it cannot be written.
bool write_partial_record(const InstallFolder& folder, const FolderPath& target, const PartialRecord& record);

/// Removes the record beside `target`, if there is one.
void remove_partial_record(const InstallFolder& folder, const FolderPath& target);

}  // namespace velmora
