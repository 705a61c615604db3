#include "installer/engine/release_record.h"

#include "installer/files/atomic_file.h"
#include "installer/files/file_reader.h"

#include <charconv>

namespace velmora {

std::uint64_t last_accepted_release(const InstallFolder& folder)
{
    FileReader reader(folder, FolderPath{release_record_name});
    std::string_view block;
    if (!reader.is_open() || !reader.read(block))
        return 0;
    const std::string_view digits = block.substr(0, block.find('\n'));
    std::uint64_t release = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), release);
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    return release;
}

std::optional<std::string> record_accepted_release(const InstallFolder& folder, std::uint64_t release)
{
    AtomicFile file(folder, FolderPath{release_record_name});
    if (!file.is_open() || !file.write(std::to_string(release) + "\n") || !file.commit())
        return file.error().empty() ? std::string("the record cannot be written") : file.error();
    return std::nullopt;
}

}  // namespace velmora
