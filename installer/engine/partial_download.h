#pragma once

#include "installer/files/install_folder.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora {

/// What a run leaves beside the kept part of a download it could not finish, so that a later
/// run may continue it: where the bytes came from and the digest the whole file must have.
/// A part is kept only for a download that a digest pins, so bytes a crash left torn are
/// caught at the end and never installed. Parts and records live in the installer's private
/// folder (see private_folder.h), where no name the server gives can reach them.
struct PartialRecord {
    std::string url;
    std::string sha256;

    bool operator==(const PartialRecord&) const = default;
};

/// The record of `target`'s part, if one reads and was written for that very target.
std::optional<PartialRecord> read_partial_record(const InstallFolder& folder, const FolderPath& target);

/// The same from a record's text; none for anything that is not a record of `target`.
std::optional<PartialRecord> parse_partial_record(std::string_view text, const FolderPath& target);

/// A record's text for `target`.
std::string partial_record_text(const PartialRecord& record, const FolderPath& target);

/// Writes the record of `target`'s part in one step; false when it cannot be written.
bool write_partial_record(const InstallFolder& folder, const FolderPath& target, const PartialRecord& record);

/// Removes the record of `target`'s part, if there is one.
void remove_partial_record(const InstallFolder& folder, const FolderPath& target);

/// Removes every part and record of the private folder that belongs to no target in
/// `still_wanted` (the places the release's downloads are stored), and every part without a
/// record or record without a part: what a key that left the release, or a killed run, left.
/// Returns how many files went.
std::size_t sweep_kept_parts(const InstallFolder& folder, const std::set<FolderPath>& still_wanted);

}  // namespace velmora
