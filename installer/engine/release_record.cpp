#include "installer/engine/release_record.h"

#include "installer/files/atomic_file.h"
#include "installer/files/file_reader.h"
#include "installer/files/private_folder.h"

#include <algorithm>
#include <charconv>

namespace velmora {

namespace {

FolderPath record_path(const char* name = release_record_name)
{
    FolderPath path = private_folder();
    path.push_back(name);
    return path;
}

// The whole file, up to `limit` bytes; none when it cannot be read or is longer.
std::optional<std::string> read_whole(const InstallFolder& folder, const FolderPath& path, std::size_t limit)
{
    FileReader reader(folder, path);
    if (!reader.is_open())
        return std::nullopt;
    std::string text;
    std::string_view block;
    while (reader.read(block) && !block.empty()) {
        if (text.size() + block.size() > limit)
            return std::nullopt;
        text.append(block);
    }
    return text;
}

std::optional<Failure> replace_record(const InstallFolder& folder, const char* name, const std::string& text)
{
    const Opened made = folder.open_folder(private_folder(), true);
    if (!made.ok())
        return Failure{made.reason};
    AtomicFile file(folder, record_path(name));
    if (!file.is_open() || !file.write(text) || !file.commit())
        return Failure{file.error().empty() ? std::string("the record cannot be written") : file.error()};
    return std::nullopt;
}

std::optional<std::uint64_t> read_record(const InstallFolder& folder, const FolderPath& path)
{
    FileReader reader(folder, path);
    std::string_view block;
    if (!reader.is_open() || !reader.read(block))
        return std::nullopt;
    const std::string_view digits = block.substr(0, block.find('\n'));
    std::uint64_t release = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), release);
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    return release;
}

}  // namespace

std::uint64_t last_accepted_release(const InstallFolder& folder)
{
    // The higher of the two: an older installer run in between may have moved only the legacy
    // record on.
    return std::max(read_record(folder, record_path()).value_or(0),
                    read_record(folder, FolderPath{legacy_release_record_name}).value_or(0));
}

bool has_private_release_record(const InstallFolder& folder)
{
    return read_record(folder, record_path()).has_value();
}

std::optional<Failure> record_accepted_release(const InstallFolder& folder, std::uint64_t release)
{
    return replace_record(folder, release_record_name, std::to_string(release) + "\n");
}

std::optional<RootDocument> accepted_root(const InstallFolder& folder)
{
    const auto text = read_whole(folder, record_path(root_record_name), max_root_size);
    if (!text)
        return std::nullopt;
    return read_root(*text).root;
}

std::optional<Failure> record_accepted_root(const InstallFolder& folder, const RootDocument& root)
{
    return replace_record(folder, root_record_name, root_text(root));
}

std::uint64_t last_accepted_timestamp(const InstallFolder& folder)
{
    return read_record(folder, record_path(timestamp_record_name)).value_or(0);
}

std::optional<Failure> record_accepted_timestamp(const InstallFolder& folder, std::uint64_t version)
{
    return replace_record(folder, timestamp_record_name, std::to_string(version) + "\n");
}

}  // namespace velmora
