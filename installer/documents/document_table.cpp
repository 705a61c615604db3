#include "installer/documents/document_table.h"

#include "installer/documents/internal/document_storage.h"

namespace velmora {

namespace document_storage {

Document DocumentBuilder::finish(std::shared_ptr<const Storage> storage)
{
    return Document(std::move(storage));
}

std::optional<Json> Storage::value(const Slot& slot) const
{
    switch (slot.kind) {
    case Slot::null: return Json(nullptr);
    case Slot::text: return Json(std::string(text(slot)));
    case Slot::other: return others[slot.offset];
    default: return std::nullopt;
    }
}

const Section* Storage::section(std::string_view name) const
{
    for (std::size_t i = 0; i < section_names.size(); ++i) {
        if (section_names[i] == name)
            return &sections[i];
    }
    return nullptr;
}

std::optional<std::size_t> Storage::index_position(const Files& files, std::string_view key) const
{
    const std::size_t mask = files.index.size() - 1;
    std::size_t position = home(files, key);
    // Linear probing; the index is never more than half full, so a free slot ends every search,
    // and no key stands farther from its home than max_index_probe, so that bound ends it too.
    for (std::size_t steps = 0; files.index[position] != 0; ++steps) {
        if (this->key(files.entries[files.index[position] - 1]) == key)
            return position;
        if (steps == max_index_probe)
            return std::nullopt;
        position = (position + 1) & mask;
    }
    return position;
}

const Entry* Storage::find(const Files& files, std::string_view key) const
{
    if (files.index.empty())
        return nullptr;
    const std::optional<std::size_t> position = index_position(files, key);
    const std::uint32_t found = position ? files.index[*position] : 0;
    return found == 0 ? nullptr : &files.entries[found - 1];
}

std::size_t Storage::probe_steps(const Files& files) const
{
    const std::size_t mask = files.index.size() - 1;
    std::size_t steps = 0;
    for (std::size_t position = 0; position < files.index.size(); ++position) {
        if (files.index[position] != 0)
            steps += (position - home(files, key(files.entries[files.index[position] - 1]))) & mask;
    }
    return steps;
}

}  // namespace document_storage

namespace {

using document_storage::Entry;
using document_storage::Presence;
using document_storage::Slot;

const Slot* field_slot(const Entry& entry, std::string_view name)
{
    if (name == "url")
        return &entry.url;
    if (name == "filename")
        return &entry.filename;
    if (name == "sha256")
        return &entry.sha256;
    if (name == "download_sha256")
        return &entry.download_sha256;
    if (name == "size")
        return &entry.size;
    return nullptr;
}

}  // namespace

std::string_view DocumentEntry::key() const
{
    return entry_ ? storage_->key(*entry_) : std::string_view();
}

std::optional<Json> DocumentEntry::field(std::string_view name) const
{
    const Slot* slot = entry_ ? field_slot(*entry_, name) : nullptr;
    return slot ? storage_->value(*slot) : std::nullopt;
}

std::optional<std::string_view> DocumentEntry::text_field(std::string_view name) const
{
    const Slot* slot = entry_ ? field_slot(*entry_, name) : nullptr;
    if (slot == nullptr || slot->kind != Slot::text)
        return std::nullopt;
    return storage_->text(*slot);
}

std::optional<EntryChunks> DocumentEntry::chunks() const
{
    if (entry_ == nullptr || entry_->chunks == 0)
        return std::nullopt;
    EntryChunks found;
    if (entry_->chunks == 1)
        return found;
    const document_storage::ChunkFields& fields = storage_->chunk_fields[entry_->chunks - 2];
    found.object = true;
    found.url = storage_->value(fields.url);
    found.sha256 = storage_->value(fields.sha256);
    found.size = storage_->value(fields.size);
    return found;
}

std::size_t DocumentFiles::size() const
{
    return files_->entries.size();
}

DocumentEntry DocumentFiles::at(std::size_t index) const
{
    return DocumentEntry(storage_, &files_->entries[index]);
}

DocumentEntry DocumentFiles::find(std::string_view key) const
{
    const Entry* entry = storage_->find(*files_, key);
    return entry ? DocumentEntry(storage_, entry) : DocumentEntry();
}

std::size_t DocumentFiles::probe_steps() const
{
    return storage_->probe_steps(*files_);
}

Document::Document() = default;

Document::Document(std::shared_ptr<const document_storage::Storage> storage) : storage_(std::move(storage)) {}

bool Document::is_object() const
{
    return storage_ && storage_->object;
}

std::optional<Json> Document::version() const
{
    return storage_ ? storage_->value(storage_->version) : std::nullopt;
}

std::optional<Json> Document::run(std::string_view section) const
{
    const auto* found = storage_ ? storage_->section(section) : nullptr;
    return found ? storage_->value(found->run) : std::nullopt;
}

std::optional<DocumentFiles> Document::files(std::string_view section) const
{
    const auto* found = storage_ ? storage_->section(section) : nullptr;
    if (found == nullptr || found->files.presence != Presence::object)
        return std::nullopt;
    return DocumentFiles(storage_.get(), &found->files);
}

std::size_t Document::footprint() const
{
    if (!storage_)
        return 0;
    std::size_t bytes = sizeof(document_storage::Storage) + storage_->arena.capacity();
    bytes += storage_->others.capacity() * sizeof(Json);
    bytes += storage_->chunk_fields.capacity() * sizeof(document_storage::ChunkFields);
    // Values inside kept arrays and objects live in small trees; each is counted at a tree
    // node's usual cost.
    bytes += storage_->nested_values * 64;
    for (const auto& section : storage_->sections) {
        bytes += section.files.entries.capacity() * sizeof(Entry);
        bytes += section.files.index.capacity() * sizeof(std::uint32_t);
    }
    return bytes;
}

}  // namespace velmora
