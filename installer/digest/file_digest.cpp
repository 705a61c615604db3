#include "installer/digest/file_digest.h"

#include "installer/digest/sha256.h"
#include "installer/files/file_reader.h"

namespace velmora {

namespace {

DigestResult hash_opened(FileReader& reader)
{
    DigestResult result;
    if (!reader.is_open()) {
        result.outcome = reader.missing() ? DigestResult::Outcome::missing : DigestResult::Outcome::unreadable;
        result.reason = reader.error();
        return result;
    }
    Sha256 digest;
    std::string_view block;
    while (reader.read(block) && !block.empty())
        digest.update(block);
    if (!reader.error().empty()) {
        result.outcome = DigestResult::Outcome::unreadable;
        result.reason = reader.error();
        return result;
    }
    result.outcome = DigestResult::Outcome::digest;
    result.digest = digest.hex_digest();
    return result;
}

}  // namespace

DigestResult hash_file(const std::filesystem::path& file_path)
{
    FileReader reader(file_path);
    return hash_opened(reader);
}

DigestResult hash_file(const InstallFolder& folder, const FolderPath& path)
{
    FileReader reader(folder, path);
    return hash_opened(reader);
}

}  // namespace velmora
