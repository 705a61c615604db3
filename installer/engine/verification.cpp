#include "installer/engine/verification.h"

#include "installer/log.h"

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
    const auto path = server_path(profile, file);
    const std::filesystem::path full_path =
        path ? folder.native_path(*path)
             : folder.root() / std::filesystem::path(std::u8string(file.begin(), file.end()));
    debug_print("Is " + render(full_path) + " valid?");
    const bool present = file_digest.outcome == DigestResult::Outcome::digest;
    debug_print("File checksum: " + (present ? file_digest.digest : std::string("None")));

    const std::optional<Json> valid = load_from_entry(entry, "sha256");
    const std::string valid_text = !valid ? "None" : valid->is_string() ? valid->get<std::string>() : valid->dump();
    debug_print("Valid checksum: " + valid_text);

    // A file that exists but cannot be read is replaced rather than trusted.
    if (file_digest.outcome == DigestResult::Outcome::unreadable) {
        debug_print("Cannot read " + render(full_path) + ": " + file_digest.reason);
        return FileStatus::outdated;
    }
    if (!present && valid)
        return FileStatus::missing;
    if (!present && !valid)
        return FileStatus::up_to_date;
    if (valid && valid->is_string() && valid->get<std::string>() == file_digest.digest)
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
