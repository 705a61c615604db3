#include "installer/engine/run_record.h"

#include "installer/digest/file_digest.h"

namespace velmora {

InstallRecord next_record(const InstallFolder& folder, const InstallRecord& previous, const RunFacts& facts,
                          const std::vector<FolderPath>& dropped)
{
    InstallRecord next = previous;
    if (!facts.failed) {
        for (const FolderPath& path : dropped)
            next.files.erase(path);
    }
    for (const UnpackedArchive& archive : facts.unpacked) {
        std::erase_if(next.files, [&archive](const auto& recorded) { return recorded.second.archive == archive.archive; });
        for (const FolderPath& path : archive.files) {
            const DigestResult digest = hash_file(folder, path);
            if (digest.outcome == DigestResult::Outcome::digest)
                next.files[path] = RecordedFile{digest.digest, archive.archive};
        }
    }
    // A listed file is the manifest's, even where an archive wrote it too.
    for (const auto& [path, sha256] : facts.installed)
        next.files[path] = RecordedFile{sha256, {}};
    if (facts.runtime_folder)
        next.runtime_folder = facts.runtime_folder;
    if (facts.outside) {
        // The uninstall entry is not the shortcut step's: it stays as it was.
        const bool registered = next.outside.contains(OutsideEntry::uninstall_entry);
        next.outside = *facts.outside;
        if (registered)
            next.outside.insert(OutsideEntry::uninstall_entry);
    }
    return next;
}

}  // namespace velmora
