// The install record is the installer's own file, but it lies on the player's disk: whatever it
// says, every name it yields is one the path rules take from the server (inside the folder,
// never the private folder, in its one plain form), and what is read writes back to the same.
#include "installer/base/server_path.h"
#include "installer/engine/install_record.h"

#include <cstdlib>

namespace {

void check(const velmora::Profile& profile, const velmora::FolderPath& path)
{
    // The one form the path rules give the joined name back as.
    if (velmora::server_path(profile, velmora::joined(path)) != path)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the profile, so that Windows' rules are fuzzed on any host.
    const velmora::Profile profile{(data[0] & 1) != 0 ? "nt" : "posix"};
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto record = velmora::parse_install_record(profile, text);
    if (!record)
        return 0;
    for (const auto& [path, file] : record->files) {
        check(profile, path);
        if (file.sha256.size() != 64 || file.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
            std::abort();
    }
    if (record->runtime_folder)
        check(profile, *record->runtime_folder);
    if (velmora::parse_install_record(profile, velmora::install_record_text(*record)) != record)
        std::abort();
    return 0;
}
