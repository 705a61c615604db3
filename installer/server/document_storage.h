#pragma once

// The layout behind Document, shared by the reader (document_table.cpp) and the parser
// (document_parse.cpp); callers see none of it.

#include "installer/server/document_table.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

namespace document_storage {

/// Where one member's value is kept: text in the arena, any other value in `others`.
struct Slot {
    enum Kind : std::uint32_t { absent = 0, null = 1, text = 2, other = 3 };
    std::uint32_t offset = 0;  ///< into the arena for text, into `others` otherwise
    std::uint32_t size : 30 = 0;
    std::uint32_t kind : 2 = absent;
};
static_assert(sizeof(Slot) == 8);

/// One "files" member: its key in the arena and the fields the installer reads.
struct Entry {
    std::uint32_t key_offset = 0;
    std::uint32_t key_size = 0;
    Slot url;
    Slot filename;
    Slot sha256;
    Slot download_sha256;
    Slot size;
};

/// Whether a member was there, and whether it was an object.
enum class Presence : std::uint8_t { absent, not_object, object };

/// A "files" object: entries in document order and an open-addressing index over their keys
/// (entry number + 1 per used slot, 0 for a free one; the size is a power of two).
struct Files {
    Presence presence = Presence::absent;
    std::vector<Entry> entries;
    std::vector<std::uint32_t> index;
};

/// A platform section.
struct Section {
    Presence presence = Presence::absent;
    Slot run;
    Files files;
};

/// The names of the two platform sections, in the order of Storage::sections.
inline constexpr std::array<std::string_view, 2> section_names = {"windows", "linux"};

struct Storage {
    bool object = false;
    Slot version;
    std::array<Section, 2> sections;
    std::string arena;         ///< every kept text, back to back
    std::vector<Json> others;  ///< kept values that are not text or null
    std::size_t nested_values = 0;  ///< values inside the kept arrays and objects

    std::string_view text(const Slot& slot) const { return std::string_view(arena).substr(slot.offset, slot.size); }
    std::string_view key(const Entry& entry) const
    {
        return std::string_view(arena).substr(entry.key_offset, entry.key_size);
    }
    /// The value as written; none for an absent one.
    std::optional<Json> value(const Slot& slot) const;
    /// The section named `name`, or none.
    const Section* section(std::string_view name) const;
    /// The entry named `key`, or none.
    const Entry* find(const Files& files, std::string_view key) const;
    /// The index position where `key` stands or would be put.
    std::size_t index_position(const Files& files, std::string_view key) const;
};

/// Turns a finished table into a Document.
class DocumentBuilder {
public:
    static Document finish(std::shared_ptr<const Storage> storage) { return Document(std::move(storage)); }
};

}  // namespace document_storage

}  // namespace velmora
