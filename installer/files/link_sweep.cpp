#include "installer/files/link_sweep.h"

#include "installer/files/atomic_file.h"
#include "installer/files/file_reader.h"
#include "installer/files/private_folder.h"
#include "installer/base/log.h"

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

// Far above any runtime's links (a few hundred), far below what would cost memory.
constexpr std::size_t max_record_size = 8 * 1024 * 1024;

std::optional<std::string> read_record(const InstallFolder& folder)
{
    FileReader reader(folder, link_record_path());
    if (!reader.is_open())
        return std::nullopt;
    std::string text;
    std::string_view block;
    while (reader.read(block) && !block.empty()) {
        if (text.size() + block.size() > max_record_size)
            return std::nullopt;
        text.append(block);
    }
    return text;
}

}  // namespace

FolderPath link_record_path()
{
    FolderPath path = private_folder();
    path.push_back("links");
    return path;
}

std::optional<LinkRecord> parse_link_record(std::string_view text)
{
    if (text.size() > max_record_size)
        return std::nullopt;
    const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (!record.is_object())
        return std::nullopt;
    const auto links = record.find("links");
    if (links == record.end() || !links->is_array())
        return std::nullopt;
    LinkRecord found;
    for (const auto& link : *links) {
        if (!link.is_object())
            return std::nullopt;
        const auto place = link.find("path");
        const auto target = link.find("target");
        if (place == link.end() || !place->is_array() || place->empty() || target == link.end()
            || !target->is_string())
            return std::nullopt;
        FolderPath path;
        for (const auto& component : *place) {
            // A name the system would read otherwise than it stands is no name this installer
            // wrote: the whole record is refused rather than acted on.
            if (!component.is_string())
                return std::nullopt;
            const auto& name = component.get_ref<const std::string&>();
            if (name == "." || name == ".." || !is_plain_component(name))
                return std::nullopt;
            path.push_back(name);
        }
        const auto& held = target->get_ref<const std::string&>();
        // No link holds an empty text or a NUL: such a record was not written by a link's maker.
        if (held.empty() || held.find('\0') != std::string::npos)
            return std::nullopt;
        found[std::move(path)] = held;
    }
    return found;
}

std::string link_record_text(const LinkRecord& links)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [path, target] : links)
        list.push_back(nlohmann::json{{"path", path}, {"target", target}});
    return nlohmann::json{{"links", std::move(list)}}.dump() + "\n";
}

LinkSweep::LinkSweep(const InstallFolder& folder) : folder_(folder)
{
    if (const auto text = read_record(folder_)) {
        if (auto links = parse_link_record(*text))
            known_ = std::move(*links);
        else
            debug_print("Ignoring the record of links made by earlier runs: it cannot be read.");
    }
}

void LinkSweep::after_download()
{
    check();
}

void LinkSweep::after_unpack(const std::vector<FolderPath>& made)
{
    for (const FolderPath& link : made) {
        // Read back at once, while nothing but the archive has touched it.
        if (auto target = folder_.link_target(link))
            known_[link] = std::move(*target);
    }
    check();
    save();
}

void LinkSweep::check()
{
    std::erase_if(known_, [this](const auto& recorded) {
        const auto& [link, made_with] = recorded;
        std::string error;
        if (folder_.kind_of(link, error) != InstallFolder::Kind::link)
            return true;  // replaced by a file, or gone
        // Another text at the same place: the player put a link of their own there.
        if (folder_.link_target(link) != made_with)
            return true;
        const auto leaves = folder_.check_link(link);
        if (!leaves)
            return false;
        const std::string reason = leaves->text();
        if (auto failure = folder_.remove_file(link))
            debug_print("Cannot remove the link " + render(folder_.native_path(link)) + " (" + reason + "): "
                        + failure->text());
        else
            debug_print("Removed the link " + render(folder_.native_path(link)) + ": " + reason + ".");
        return true;
    });
}

void LinkSweep::save()
{
    const Opened made = folder_.open_folder(private_folder(), true);
    AtomicFile record(folder_, link_record_path());
    if (!made.ok() || !record.is_open() || !record.write(link_record_text(known_)) || !record.commit())
        debug_print("Cannot record the links the installer made: "
                    + (made.ok() ? record.error() : made.reason));
}

}  // namespace velmora
