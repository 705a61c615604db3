#include "installer/documents/document_parse.h"

#include "installer/documents/internal/document_storage.h"
#include "installer/documents/internal/json_scan.h"

#include <limits>
#include <new>

namespace velmora {

namespace {

using document_storage::ChunkFields;
using document_storage::Entry;
using document_storage::Files;
using document_storage::Presence;
using document_storage::Section;
using document_storage::Slot;
using document_storage::Storage;

// The deepest nesting of arrays and objects, counted outside strings, so that nothing that
// later walks or copies a kept value goes past the limit.
bool nesting_within(std::string_view body, std::size_t limit)
{
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : body) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// Receives the parser's events and keeps only what the installer reads. Every object level
// follows the rule of an order-keeping JSON object: a member named twice stays where it
// first stood and takes the value it was given last, wholly replacing the earlier one.
class TableBuilder {
public:
    explicit TableBuilder(Storage& storage) : storage_(storage) {}

    /// Why the builder stopped the parse, when it did; empty for a syntax error.
    const std::string& refusal() const { return refusal_; }

    bool null()
    {
        return scalar([] { return Json(nullptr); });
    }
    bool boolean(bool value)
    {
        return scalar([value] { return Json(value); });
    }
    bool number_integer(Json::number_integer_t value)
    {
        return scalar([value] { return Json(value); });
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        return scalar([value] { return Json(value); });
    }
    bool number_float(Json::number_float_t value, const std::string&)
    {
        return scalar([value] { return Json(value); });
    }
    bool string(std::string& value)
    {
        if (!capturing() && target_ == Target::slot) {
            if (!keep_text(*slot_, value))
                return false;
            return after_value();
        }
        return scalar([&value] { return Json(std::move(value)); });
    }
    bool binary(Json::binary_t&) { return false; }  // not produced by JSON text

    bool start_object(std::size_t)
    {
        if (capturing())
            return capture_open(Json::object());
        switch (target_) {
        case Target::root: storage_.object = true; return open(Frame::root);
        case Target::section: reset_section(Presence::object); return open(Frame::section);
        case Target::files: reset_files(Presence::object); return open(Frame::files);
        case Target::entry: return open(Frame::entry);
        case Target::chunks: return open_chunks();
        case Target::slot: return capture_begin(Json::object());
        case Target::skip: break;
        }
        return open(Frame::skip);
    }

    bool start_array(std::size_t)
    {
        if (capturing())
            return capture_open(Json::array());
        switch (target_) {
        case Target::section: reset_section(Presence::not_object); break;
        case Target::files: reset_files(Presence::not_object); break;
        case Target::chunks: chunks_not_object(); break;
        case Target::slot: return capture_begin(Json::array());
        default: break;
        }
        return open(Frame::skip);
    }

    bool key(std::string& name)
    {
        if (capturing()) {
            capture_member_ = &(*capture_stack_.back())[name];
            return true;
        }
        const Open top = frames_.back();
        target_ = Target::skip;
        switch (top.frame) {
        case Frame::root:
            if (name == "version")
                aim(storage_.version);
            for (std::size_t i = 0; i < document_storage::section_names.size(); ++i) {
                if (name == document_storage::section_names[i])
                    aim_section(Target::section, static_cast<std::uint8_t>(i));
            }
            break;
        case Frame::section:
            if (name == "files")
                aim_section(Target::files, top.section);
            else if (name == "run")
                aim(storage_.sections[top.section].run);
            break;
        case Frame::files: return enter_entry(top.section, name);
        case Frame::entry: {
            Entry& entry = storage_.sections[top.section].files.entries[top.entry];
            if (name == "url")
                aim(entry.url);
            else if (name == "filename")
                aim(entry.filename);
            else if (name == "sha256")
                aim(entry.sha256);
            else if (name == "download_sha256")
                aim(entry.download_sha256);
            else if (name == "size")
                aim(entry.size);
            else if (name == "chunks")
                target_ = Target::chunks;
            break;
        }
        case Frame::chunks: {
            ChunkFields& fields = storage_.chunk_fields[top.entry];
            if (name == "url")
                aim(fields.url);
            else if (name == "sha256")
                aim(fields.sha256);
            else if (name == "size")
                aim(fields.size);
            break;
        }
        case Frame::skip: break;
        }
        return true;
    }

    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    // What the next value becomes.
    enum class Target : std::uint8_t { root, section, files, entry, chunks, slot, skip };
    // What an open array or object is.
    enum class Frame : std::uint8_t { root, section, files, entry, chunks, skip };
    struct Open {
        Frame frame;
        std::uint8_t section;
        std::uint32_t entry;  ///< for Frame::chunks, its place in Storage::chunk_fields
    };

    void aim(Slot& slot)
    {
        target_ = Target::slot;
        slot_ = &slot;
    }

    void aim_section(Target target, std::uint8_t section)
    {
        target_ = target;
        section_ = section;
    }

    bool after_value()
    {
        // In an object the next key names the target; in a skipped array nothing is kept.
        target_ = Target::skip;
        return true;
    }

    template <class MakeValue>
    bool scalar(MakeValue make)
    {
        if (capturing())
            return capture_value(make());
        switch (target_) {
        case Target::section: reset_section(Presence::not_object); break;
        case Target::files: reset_files(Presence::not_object); break;
        case Target::chunks: chunks_not_object(); break;
        case Target::slot:
            if (!keep(*slot_, make()))
                return false;
            break;
        default: break;  // a top level that is no object, an entry that is no object, a skipped value
        }
        return after_value();
    }

    bool open(Frame frame)
    {
        frames_.push_back(Open{frame, section_, entry_});
        target_ = Target::skip;
        return true;
    }

    bool close()
    {
        if (capturing())
            return capture_close();
        frames_.pop_back();
        return after_value();
    }

    void reset_section(Presence presence)
    {
        Section& section = storage_.sections[section_];
        section.presence = presence;
        section.run = Slot{};
        reset(section.files, Presence::absent);
    }

    void reset_files(Presence presence) { reset(storage_.sections[section_].files, presence); }

    Entry& current_entry() { return storage_.sections[frames_.back().section].files.entries[frames_.back().entry]; }

    // A "chunks" member that is an object: its fields get a record of their own, which a
    // later "chunks" of the same entry replaces (the earlier record stays, unreachable; the
    // body's limit bounds them all).
    bool open_chunks()
    {
        if (storage_.chunk_fields.size() >= max_document_entries)
            return refuse("more than " + std::to_string(max_document_entries) + " \"chunks\" objects");
        const auto place = static_cast<std::uint32_t>(storage_.chunk_fields.size());
        storage_.chunk_fields.emplace_back();
        current_entry().chunks = place + 2;
        frames_.push_back(Open{Frame::chunks, frames_.back().section, place});
        target_ = Target::skip;
        return true;
    }

    void chunks_not_object() { current_entry().chunks = 1; }

    static void reset(Files& files, Presence presence)
    {
        files.presence = presence;
        files.entries.clear();
        files.index.clear();
    }

    bool refuse(std::string reason)
    {
        refusal_ = std::move(reason);
        return false;
    }

    // Finds the member's entry, or adds it at the end, and clears its fields for the new value.
    bool enter_entry(std::uint8_t section, const std::string& name)
    {
        Files& files = storage_.sections[section].files;
        if ((files.entries.size() + 1) * 2 > files.index.size() && !grow_index(files))
            return false;
        const std::optional<std::size_t> position = storage_.index_position(files, name);
        if (!position)
            return refuse_crowded_index();
        std::uint32_t number = files.index[*position];
        if (number == 0) {
            if (files.entries.size() >= max_document_entries)
                return refuse("a \"files\" object holds more than " + std::to_string(max_document_entries)
                              + " entries");
            Entry entry;
            if (!append_text(name, entry.key_offset))
                return false;
            entry.key_size = static_cast<std::uint32_t>(name.size());
            files.entries.push_back(entry);
            number = static_cast<std::uint32_t>(files.entries.size());
            files.index[*position] = number;
        } else {
            Entry& entry = files.entries[number - 1];
            entry.url = entry.filename = entry.sha256 = entry.download_sha256 = entry.size = Slot{};
            entry.chunks = 0;
        }
        target_ = Target::entry;
        section_ = section;
        entry_ = number - 1;
        return true;
    }

    bool grow_index(Files& files)
    {
        const std::size_t size = std::max<std::size_t>(16, files.index.size() * 2);
        files.index.assign(size, 0);
        const std::size_t mask = size - 1;
        for (std::size_t i = 0; i < files.entries.size(); ++i) {
            // The keys are distinct, so the first free slot is the place: no key is compared.
            std::size_t position = storage_.home(files, storage_.key(files.entries[i]));
            for (std::size_t steps = 0; files.index[position] != 0; ++steps) {
                if (steps == document_storage::max_index_probe)
                    return refuse_crowded_index();
                position = (position + 1) & mask;
            }
            files.index[position] = static_cast<std::uint32_t>(i + 1);
        }
        return true;
    }

    bool refuse_crowded_index()
    {
        return refuse("the keys of a \"files\" object collide in the table's hash index: one would stand more than "
                      + std::to_string(document_storage::max_index_probe) + " slots past where its hash points");
    }

    bool append_text(std::string_view text, std::uint32_t& offset)
    {
        // The body's limit keeps the arena far below this; the check keeps offsets honest.
        if (text.size() > (std::uint32_t{1} << 30) - 1
            || storage_.arena.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
            return refuse("the body holds more text than a document can");
        offset = static_cast<std::uint32_t>(storage_.arena.size());
        storage_.arena.append(text);
        return true;
    }

    bool keep_text(Slot& slot, std::string_view text)
    {
        std::uint32_t offset = 0;
        if (!append_text(text, offset))
            return false;
        slot.offset = offset;
        slot.size = static_cast<std::uint32_t>(text.size());
        slot.kind = Slot::text;
        return true;
    }

    bool keep(Slot& slot, Json value)
    {
        if (value.is_string())
            return keep_text(slot, value.get_ref<const std::string&>());
        if (value.is_null()) {
            slot = Slot{};
            slot.kind = Slot::null;
            return true;
        }
        if (slot.kind == Slot::other) {
            storage_.others[slot.offset] = std::move(value);
            return true;
        }
        slot.offset = static_cast<std::uint32_t>(storage_.others.size());
        slot.size = 0;
        slot.kind = Slot::other;
        storage_.others.push_back(std::move(value));
        return true;
    }

    // A kept field that is an array or an object is built as a small tree, the way an
    // order-keeping JSON parser builds it, within max_nested_field_values.
    bool capturing() const { return !capture_stack_.empty(); }

    bool capture_begin(Json container)
    {
        capture_root_ = std::move(container);
        capture_stack_.push_back(&capture_root_);
        return true;
    }

    bool count_nested()
    {
        if (++storage_.nested_values > max_nested_field_values)
            return refuse("arrays and objects in the fields hold more than "
                          + std::to_string(max_nested_field_values) + " values");
        return true;
    }

    Json* capture_place(Json value)
    {
        Json* parent = capture_stack_.back();
        if (parent->is_array()) {
            parent->push_back(std::move(value));
            return &parent->back();
        }
        *capture_member_ = std::move(value);
        return capture_member_;
    }

    bool capture_value(Json value)
    {
        if (!count_nested())
            return false;
        capture_place(std::move(value));
        return true;
    }

    bool capture_open(Json container)
    {
        if (!count_nested())
            return false;
        capture_stack_.push_back(capture_place(std::move(container)));
        return true;
    }

    bool capture_close()
    {
        capture_stack_.pop_back();
        if (capturing())
            return true;
        if (!keep(*slot_, std::move(capture_root_)))
            return false;
        return after_value();
    }

    Storage& storage_;
    std::vector<Open> frames_;
    Target target_ = Target::root;
    std::uint8_t section_ = 0;
    std::uint32_t entry_ = 0;
    Slot* slot_ = nullptr;
    Json capture_root_;
    std::vector<Json*> capture_stack_;
    Json* capture_member_ = nullptr;
    std::string refusal_;
};

}  // namespace

DocumentRead read_document(std::string_view body)
{
    if (const std::optional<SipKey> key = random_sip_key())
        return read_document(body, *key);
    DocumentRead read;
    read.reason = "the system gave no random key for the table's hash";
    return read;
}

DocumentRead read_document(std::string_view body, const SipKey& hash_key)
{
    DocumentRead read;
    if (body.empty()) {
        read.reason = "empty body";
        return read;
    }
    if (body.size() > max_document_size) {
        read.reason = "the body is larger than " + std::to_string(max_document_size) + " bytes";
        return read;
    }
    if (!nesting_within(body, max_document_depth)) {
        read.reason = "the body nests deeper than " + std::to_string(max_document_depth) + " levels";
        return read;
    }
    try {
        auto storage = std::make_shared<Storage>();
        storage->hash_key = hash_key;
        TableBuilder builder(*storage);
        if (!json_scan::parse(body, builder)) {
            read.reason = builder.refusal().empty() ? "the body is not JSON" : builder.refusal();
            return read;
        }
        read.document = document_storage::DocumentBuilder::finish(std::move(storage));
    } catch (const std::bad_alloc&) {
        read.reason = "the body is not JSON";
    } catch (const std::exception&) {
        read.reason = "the body is not JSON";
    }
    return read;
}

Document::Document(const Json& value)
{
    try {
        DocumentRead read = read_document(value.dump(-1, ' ', false, Json::error_handler_t::replace));
        if (read.document)
            *this = std::move(*read.document);
    } catch (const std::exception&) {
        // Left as the empty document, like a body that cannot be read.
    }
}

}  // namespace velmora
