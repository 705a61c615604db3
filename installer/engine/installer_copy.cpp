#include "installer/engine/installer_copy.h"

#include "installer/base/log.h"
#include "installer/digest/file_digest.h"
#include "installer/files/atomic_file.h"
#include "installer/files/file_reader.h"
#include "installer/files/private_folder.h"

#include <system_error>

namespace velmora {

std::optional<Failure> keep_installer_copy(const InstallFolder& folder, const Profile& profile,
                                           const std::filesystem::path& program)
{
    const FolderPath copy = installer_copy_path(profile);
    std::error_code error;
    // Started from the copy (a removal or a repair from the folder): it is already there, and
    // Windows would not let a running program be replaced.
    if (std::filesystem::equivalent(program, folder.native_path(copy), error))
        return std::nullopt;
    const DigestResult kept = hash_file(folder, copy);
    const DigestResult running = hash_file(program);
    if (running.outcome != DigestResult::Outcome::digest)
        return Failure{render(program) + ": " + (running.reason.empty() ? std::string("cannot be read") : running.reason)};
    if (kept.outcome == DigestResult::Outcome::digest && kept.digest == running.digest)
        return std::nullopt;

    FileReader reader(program);
    if (!reader.is_open())
        return Failure{render(program) + ": " + reader.error()};
    const Opened made = folder.open_folder(private_folder(), true);
    if (!made.ok())
        return Failure{made.reason};
    AtomicFile file(folder, copy);
    if (!file.is_open())
        return Failure{file.error()};
    std::string_view block;
    bool read = false;
    while ((read = reader.read(block)) && !block.empty()) {
        if (!file.write(block))
            return Failure{file.error()};
    }
    if (!read)
        return Failure{render(program) + ": " + reader.error()};
    if (!file.commit())
        return Failure{file.error()};
    if (!profile.is_nt()) {
        std::filesystem::permissions(folder.system_path(copy),
                                     std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec
                                         | std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add, error);
        if (error)
            return Failure{render(folder.native_path(copy)), error};
    }
    return std::nullopt;
}

}  // namespace velmora
