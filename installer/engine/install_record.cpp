#include "installer/engine/install_record.h"

#include "installer/files/atomic_file.h"
#include "installer/files/file_reader.h"
#include "installer/files/private_folder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace velmora {

namespace {

// A runtime holds a few thousand files, each well under 200 bytes of record: far above any
// real record, far below what would cost memory.
constexpr std::size_t max_record_size = 32 * 1024 * 1024;
constexpr int record_format = 1;

constexpr std::array<std::pair<OutsideEntry, std::string_view>, 6> outside_names{{
    {OutsideEntry::desktop_shortcut, "desktop-shortcut"},
    {OutsideEntry::start_menu_shortcut, "start-menu-shortcut"},
    {OutsideEntry::menu_entry, "menu-entry"},
    {OutsideEntry::desktop_launcher, "desktop-launcher"},
    {OutsideEntry::icon, "icon"},
    {OutsideEntry::uninstall_entry, "uninstall-entry"},
}};

std::optional<OutsideEntry> outside_entry_named(std::string_view name)
{
    for (const auto& [entry, entry_name] : outside_names) {
        if (entry_name == name)
            return entry;
    }
    return std::nullopt;
}

// A name taken back only in the one form the record writes it: by the server's path rules,
// and joined again to the very same text, so that "a//b" or "./a" is no name of this record.
std::optional<FolderPath> recorded_path(const Profile& profile, const nlohmann::json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    auto path = server_path(profile, text);
    if (!path || joined(*path) != text)
        return std::nullopt;
    return path;
}

bool is_digest(const nlohmann::json& value)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool only_fields(const nlohmann::json& object, std::initializer_list<std::string_view> allowed)
{
    for (const auto& [key, value] : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            return false;
    }
    return true;
}

std::optional<std::pair<FolderPath, RecordedFile>> recorded_file(const Profile& profile, const nlohmann::json& item)
{
    if (!item.is_object() || !only_fields(item, {"path", "sha256", "archive"}))
        return std::nullopt;
    const auto path = item.find("path");
    const auto digest = item.find("sha256");
    if (path == item.end() || digest == item.end() || !is_digest(*digest))
        return std::nullopt;
    auto place = recorded_path(profile, *path);
    if (!place)
        return std::nullopt;
    RecordedFile file{digest->get<std::string>(), {}};
    if (const auto archive = item.find("archive"); archive != item.end()) {
        if (!recorded_path(profile, *archive))
            return std::nullopt;
        file.archive = archive->get<std::string>();
    }
    return std::pair{std::move(*place), std::move(file)};
}

}  // namespace

FolderPath install_record_path()
{
    FolderPath path = private_folder();
    path.push_back("installed");
    return path;
}

std::optional<std::string> obstacle_on_the_way(const InstallFolder& folder, const FolderPath& path)
{
    FolderPath prefix;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        prefix.push_back(path[i]);
        std::string error;
        switch (folder.kind_of(prefix, error)) {
        case InstallFolder::Kind::folder: break;
        case InstallFolder::Kind::nothing: return std::nullopt;  // nothing stands there to remove
        case InstallFolder::Kind::link: return "a link stands on its way (" + joined(prefix) + ")";
        case InstallFolder::Kind::file:
        case InstallFolder::Kind::other: return error.empty() ? "something other than a folder stands on its way" : error;
        }
    }
    return std::nullopt;
}

std::string_view outside_entry_name(OutsideEntry entry)
{
    for (const auto& [known, name] : outside_names) {
        if (known == entry)
            return name;
    }
    return {};
}

std::optional<InstallRecord> parse_install_record(const Profile& profile, std::string_view text)
{
    if (text.size() > max_record_size)
        return std::nullopt;
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object() || !only_fields(document, {"format", "files", "runtime", "outside"}))
        return std::nullopt;
    const auto format = document.find("format");
    if (format == document.end() || !format->is_number_integer() || format->get<int>() != record_format)
        return std::nullopt;
    InstallRecord record;
    const auto files = document.find("files");
    if (files == document.end() || !files->is_array())
        return std::nullopt;
    for (const auto& item : *files) {
        auto file = recorded_file(profile, item);
        // One name twice: not a record this installer wrote.
        if (!file || !record.files.insert(std::move(*file)).second)
            return std::nullopt;
    }
    if (const auto runtime = document.find("runtime"); runtime != document.end()) {
        record.runtime_folder = recorded_path(profile, *runtime);
        if (!record.runtime_folder)
            return std::nullopt;
    }
    if (const auto outside = document.find("outside"); outside != document.end()) {
        if (!outside->is_array())
            return std::nullopt;
        for (const auto& name : *outside) {
            const auto entry = name.is_string() ? outside_entry_named(name.get<std::string>()) : std::nullopt;
            if (!entry)
                return std::nullopt;
            record.outside.insert(*entry);
        }
    }
    return record;
}

std::string install_record_text(const InstallRecord& record)
{
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [path, file] : record.files) {
        nlohmann::json item{{"path", joined(path)}, {"sha256", file.sha256}};
        if (!file.archive.empty())
            item["archive"] = file.archive;
        files.push_back(std::move(item));
    }
    nlohmann::json document{{"format", record_format}, {"files", std::move(files)}};
    if (record.runtime_folder)
        document["runtime"] = joined(*record.runtime_folder);
    nlohmann::json outside = nlohmann::json::array();
    for (const OutsideEntry entry : record.outside)
        outside.push_back(std::string(outside_entry_name(entry)));
    document["outside"] = std::move(outside);
    return document.dump(1) + "\n";
}

RecordRead read_install_record(const InstallFolder& folder, const Profile& profile)
{
    FileReader reader(folder, install_record_path());
    if (!reader.is_open())
        return RecordRead{reader.missing() ? RecordRead::Found::none : RecordRead::Found::damaged, {}};
    std::string text;
    std::string_view block;
    bool read = false;
    while ((read = reader.read(block)) && !block.empty()) {
        if (text.size() + block.size() > max_record_size)
            return RecordRead{RecordRead::Found::damaged, {}};
        text.append(block);
    }
    if (!read)
        return RecordRead{RecordRead::Found::damaged, {}};
    auto record = parse_install_record(profile, text);
    if (!record)
        return RecordRead{RecordRead::Found::damaged, {}};
    return RecordRead{RecordRead::Found::record, std::move(*record)};
}

std::optional<Failure> write_install_record(const InstallFolder& folder, const InstallRecord& record)
{
    const Opened made = folder.open_folder(private_folder(), true);
    if (!made.ok())
        return Failure{made.reason};
    AtomicFile file(folder, install_record_path());
    if (!file.is_open() || !file.write(install_record_text(record)) || !file.commit())
        return Failure{file.error()};
    return std::nullopt;
}

}  // namespace velmora
