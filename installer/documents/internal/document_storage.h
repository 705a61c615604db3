#pragma once

// The layout behind Document, shared by the reader (document_table.cpp) and the parser
// (document_parse.cpp); callers see none of it. It names Document without including its
// header, so that the table's header and this one stand one above the other, not in a circle.

#include "installer/documents/json_value.h"
#include "installer/documents/siphash.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class Document;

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
    /// The "chunks" member: 0 when absent, 1 when it is no object, else 2 + its place in
    /// Storage::chunk_fields. An index instead of three slots, since few entries have one.
    std::uint32_t chunks = 0;
};

/// The members of an entry's "chunks" object that the installer reads.
struct ChunkFields {
    Slot url;
    Slot sha256;
    Slot size;
};

/// Whether a member was there, and whether it was an object.
enum class Presence : std::uint8_t { absent, not_object, object };

/// A "files" object: entries in document order and an open-addressing index over their keys
/// (entry number + 1 per used slot, 0 for a free one; the size is a power of two). A key's
/// slot is its keyed hash (Storage::home) or, linear probing, one of the next max_index_probe.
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

/// How far past the slot its hash points to a key may stand in an index. With a secret key for
/// the hash no server can choose keys that pile up: in an index that is half full, as one with
/// the most entries can be, the farthest key stands some 30 to 40 slots away, and each slot
/// further is about a fifth less likely. Keys that get this far anyway, as a weak random source
/// could let them, are refused, so that reading them never takes more than this many looks a key.
inline constexpr std::size_t max_index_probe = 256;

/// The names of the two platform sections, in the order of Storage::sections.
inline constexpr std::array<std::string_view, 2> section_names = {"windows", "linux"};

struct Storage {
    bool object = false;
    Slot version;
    std::array<Section, 2> sections;
    std::string arena;         ///< every kept text, back to back
    std::vector<Json> others;  ///< kept values that are not text or null
    std::vector<ChunkFields> chunk_fields;  ///< the entries' "chunks" objects
    std::size_t nested_values = 0;  ///< values inside the kept arrays and objects
    SipKey hash_key;  ///< keys the indexes' hash; drawn for each table, so no server can aim at it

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
    /// The slot in the index (not empty) that `key` hashes to.
    std::size_t home(const Files& files, std::string_view key) const
    {
        return siphash13(hash_key, key) & (files.index.size() - 1);
    }
    /// The index position where `key` stands or would be put; none when that would be more
    /// than max_index_probe slots past its home.
    std::optional<std::size_t> index_position(const Files& files, std::string_view key) const;
    /// How many slots, over all its keys, the index's keys stand past their homes.
    std::size_t probe_steps(const Files& files) const;
};

/// Turns a finished table into a Document (defined beside Document, which it may construct).
class DocumentBuilder {
public:
    static Document finish(std::shared_ptr<const Storage> storage);
};

}  // namespace document_storage

}  // namespace velmora
