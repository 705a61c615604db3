#include "installer/engine/verification.h"

#include "installer/base/log.h"
#include "installer/base/utf8.h"

namespace velmora {

std::optional<std::string> compute_sha256(const std::filesystem::path& file_path)
{
    DigestResult result = hash_file(file_path);
    if (result.outcome != DigestResult::Outcome::digest)
        return std::nullopt;
    return std::move(result.digest);
}

FileStatus validation_sha256(const Profile& profile, const InstallFolder& folder, std::string_view file,
                             const Document& manifest)
{
    DigestResult file_digest;
    if (const auto path = server_path(profile, file)) {
        file_digest = hash_file(folder, *path);
    } else {
        file_digest.outcome = DigestResult::Outcome::unreadable;
        file_digest.reason = "the name leads outside the install folder";
    }
    return validation_sha256(profile, folder, file, manifest_entry(profile, manifest, file), std::move(file_digest));
}

FileStatus validation_sha256(const Profile& profile, const InstallFolder& folder, std::string_view file,
                             const DocumentEntry& entry, DigestResult file_digest)
{
    return validation_sha256(folder, file, server_path(profile, file), entry, std::move(file_digest));
}

FileStatus validation_sha256(const InstallFolder& folder, std::string_view file, const std::optional<FolderPath>& path,
                             const DocumentEntry& entry, DigestResult file_digest)
{
    const std::filesystem::path full_path =
        path ? folder.native_path(*path)
             : folder.root() / path_from_utf8(file);
    debug_print("Is " + render(full_path) + " valid?");
    const bool present = file_digest.outcome == DigestResult::Outcome::digest;
    debug_print("File checksum: " + (present ? file_digest.digest : std::string("None")));

    // The digest is text in every manifest a publisher writes: read in place, without a copy
    // of it as a JSON value, since this runs once per key on the window's thread.
    const std::optional<std::string_view> valid_text = entry.text_field("sha256");
    const std::optional<Json> valid = valid_text ? std::nullopt : load_from_entry(entry, "sha256");
    debug_print("Valid checksum: "
                + (valid_text ? std::string(*valid_text) : !valid ? std::string("None") : valid->dump()));

    // A file that exists but cannot be read is replaced rather than trusted.
    if (file_digest.outcome == DigestResult::Outcome::unreadable) {
        debug_print("Cannot read " + render(full_path) + ": " + file_digest.reason);
        return FileStatus::outdated;
    }
    const bool expected = valid_text || valid;
    if (!present && expected)
        return FileStatus::missing;
    if (!present && !expected)
        return FileStatus::up_to_date;
    if (valid_text && *valid_text == file_digest.digest)
        return FileStatus::up_to_date;
    return FileStatus::outdated;
}

FileStatus validation_sha256(const Profile& profile, const std::filesystem::path& path, std::string_view file,
                             const Document& manifest)
{
    const InstallFolder folder(path);
    return validation_sha256(profile, folder, file, manifest);
}

}  // namespace velmora
