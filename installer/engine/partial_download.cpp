#include "installer/engine/partial_download.h"

#include "installer/files/atomic_file.h"
#include "installer/files/file_reader.h"

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

constexpr std::size_t max_record_size = 16 * 1024;

FolderPath record_path(const FolderPath& target)
{
    FolderPath path = target;
    path.back() = AtomicFile::side_name(target.back(), ".resume");
    return path;
}

}  // namespace

std::optional<PartialRecord> read_partial_record(const InstallFolder& folder, const FolderPath& target)
{
    FileReader reader(folder, record_path(target));
    std::string text;
    std::string_view block;
    while (reader.is_open() && reader.read(block) && !block.empty()) {
        if (text.size() + block.size() > max_record_size)
            return std::nullopt;
        text.append(block);
    }
    const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (!record.is_object() || !record.contains("url") || !record.contains("sha256") || !record["url"].is_string()
        || !record["sha256"].is_string())
        return std::nullopt;
    return PartialRecord{record["url"].get<std::string>(), record["sha256"].get<std::string>()};
}

bool write_partial_record(const InstallFolder& folder, const FolderPath& target, const PartialRecord& record)
{
    const std::string text = nlohmann::json{{"url", record.url}, {"sha256", record.sha256}}.dump() + "\n";
    AtomicFile file(folder, record_path(target));
    return file.is_open() && file.write(text) && file.commit();
}

void remove_partial_record(const InstallFolder& folder, const FolderPath& target)
{
    folder.remove_file(record_path(target));
}

}  // namespace velmora
