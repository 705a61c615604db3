#include "installer/files/atomic_file.h"

#include <cstdint>
#include <cstdio>

namespace velmora {

AtomicFile::AtomicFile(const InstallFolder& folder, const FolderPath& target)
    : AtomicFile(folder, target, beside(target))
{
}

AtomicFile::AtomicFile(const InstallFolder& folder, const FolderPath& target, ContinueKept)
    : AtomicFile(folder, target, beside(target), ContinueKept{})
{
}

FolderPath AtomicFile::beside(const FolderPath& target)
{
    FolderPath path = target;
    if (!path.empty())
        path.back() = temporary_name(path.back());
    return path;
}

std::string AtomicFile::temporary_name(const std::string& target_name)
{
    return side_name(target_name, ".part");
}

std::string AtomicFile::side_name(const std::string& target_name, const std::string& suffix)
{
    constexpr std::size_t name_limit = 255;
    std::string name = "." + target_name + suffix;
    if (name.size() <= name_limit)
        return name;
    // Downloads run one at a time, so the name only has to be stable, not unforgeable.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : target_name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return ".velmora-" + std::string(digits) + suffix;
}

}  // namespace velmora
