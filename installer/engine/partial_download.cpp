#include "installer/engine/partial_download.h"

#include "installer/files/atomic_file.h"
#include "installer/files/file_reader.h"
#include "installer/files/private_folder.h"

#include <nlohmann/json.hpp>

#include <map>

namespace velmora {

namespace {

constexpr std::size_t max_record_size = 16 * 1024;

}  // namespace

std::optional<PartialRecord> parse_partial_record(std::string_view text, const FolderPath& target)
{
    if (text.size() > max_record_size)
        return std::nullopt;
    const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (!record.is_object())
        return std::nullopt;
    const auto url = record.find("url");
    const auto sha256 = record.find("sha256");
    const auto path = record.find("path");
    if (url == record.end() || sha256 == record.end() || path == record.end() || !url->is_string()
        || !sha256->is_string() || !path->is_array())
        return std::nullopt;
    // The name of a record is a digest of its target's path; the path inside says it was not
    // copied over another target's.
    FolderPath named;
    for (const auto& component : *path) {
        if (!component.is_string())
            return std::nullopt;
        named.push_back(component.get<std::string>());
    }
    if (named != target)
        return std::nullopt;
    return PartialRecord{url->get<std::string>(), sha256->get<std::string>()};
}

std::string partial_record_text(const PartialRecord& record, const FolderPath& target)
{
    return nlohmann::json{{"url", record.url}, {"sha256", record.sha256}, {"path", target}}.dump() + "\n";
}

std::optional<PartialRecord> read_partial_record(const InstallFolder& folder, const FolderPath& target)
{
    FileReader reader(folder, part_record_path(target));
    std::string text;
    std::string_view block;
    while (reader.is_open() && reader.read(block) && !block.empty()) {
        if (text.size() + block.size() > max_record_size)
            return std::nullopt;
        text.append(block);
    }
    return parse_partial_record(text, target);
}

bool write_partial_record(const InstallFolder& folder, const FolderPath& target, const PartialRecord& record)
{
    AtomicFile file(folder, part_record_path(target));
    return file.is_open() && file.write(partial_record_text(record, target)) && file.commit();
}

void remove_partial_record(const InstallFolder& folder, const FolderPath& target)
{
    folder.remove_file(part_record_path(target));
}

std::size_t sweep_kept_parts(const InstallFolder& folder, const std::set<FolderPath>& still_wanted)
{
    std::set<std::string> wanted;
    for (const FolderPath& target : still_wanted)
        wanted.insert(part_digest(target));
    // Each digest's files: a part and a record belong together, and neither stays alone. Only
    // names the installer makes are looked at, and the temporary file of a record that a
    // killed run was writing; nothing else is removed, whatever stands there.
    std::map<std::string, std::vector<std::string>> files;
    for (const std::string& name : folder.file_names(parts_folder())) {
        if (const auto digest = part_digest_of(name))
            files[*digest].push_back(name);
        else if (name.starts_with('.') && name.ends_with(".part") && part_digest_of(name.substr(1, name.size() - 6)))
            files[std::string()].push_back(name);
    }
    std::size_t removed = 0;
    for (const auto& [digest, names] : files) {
        if (!digest.empty() && wanted.contains(digest) && names.size() == 2)
            continue;
        for (const std::string& name : names) {
            FolderPath path = parts_folder();
            path.push_back(name);
            removed += !folder.remove_file(path).has_value();
        }
    }
    return removed;
}

}  // namespace velmora
