#pragma once

#include "installer/documents/json_value.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora {

namespace document_storage {
struct Storage;
struct Entry;
struct Files;
class DocumentBuilder;
}  // namespace document_storage

/// An entry's "chunks" member: where its chunk index is served, and the index's digest and size.
struct EntryChunks {
    bool object = false;  ///< false when the member is there but no object
    std::optional<Json> url;     ///< each as written, JSON null included; none when missing
    std::optional<Json> sha256;
    std::optional<Json> size;
};

/// One member of a "files" object: its key and the fields the installer reads ("url",
/// "filename", "sha256", "download_sha256", "size", and "chunks" through chunks()). A view into the Document it came from,
/// valid while that document lives; a default one stands for "no entry".
class DocumentEntry {
public:
    DocumentEntry() = default;

    /// True when this is an entry of a document.
    explicit operator bool() const { return entry_ != nullptr; }

    /// The member's name, as the document spells it after unescaping.
    std::string_view key() const;

    /// The field as written, JSON null included; none when the entry has no such member, is no
    /// object, or the name is not one of those fields.
    std::optional<Json> field(std::string_view name) const;

    /// The field when it is text; none otherwise.
    std::optional<std::string_view> text_field(std::string_view name) const;

    /// The "chunks" member; none when the entry has none.
    std::optional<EntryChunks> chunks() const;

private:
    friend class DocumentFiles;
    DocumentEntry(const document_storage::Storage* storage, const document_storage::Entry* entry)
        : storage_(storage), entry_(entry)
    {
    }

    const document_storage::Storage* storage_ = nullptr;
    const document_storage::Entry* entry_ = nullptr;
};

/// A section's "files" object: its entries in document order, a member named twice standing
/// once, where it first stood, with the value it was given last. Valid while its document lives.
class DocumentFiles {
public:
    /// Walks the entries in document order; valid while the document lives, even when this
    /// view is gone.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = DocumentEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = DocumentEntry;

        Iterator() = default;
        DocumentEntry operator*() const { return DocumentFiles(storage_, files_).at(index_); }
        Iterator& operator++()
        {
            ++index_;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        friend class DocumentFiles;
        Iterator(const document_storage::Storage* storage, const document_storage::Files* files, std::size_t index)
            : storage_(storage), files_(files), index_(index)
        {
        }
        const document_storage::Storage* storage_ = nullptr;
        const document_storage::Files* files_ = nullptr;
        std::size_t index_ = 0;
    };

    /// How many distinct keys the object holds.
    std::size_t size() const;
    bool empty() const { return size() == 0; }

    /// The entry at `index` in document order (index < size()).
    DocumentEntry at(std::size_t index) const;

    /// The entry named `key`, or no entry; found through a hash index, not by a walk.
    DocumentEntry find(std::string_view key) const;

    /// How many slots, over all its keys, the hash index made reading them step past the slot
    /// each key's hash points to: the work of probing beyond one look a key, which finding a
    /// key repeats. About half the number of keys or fewer, whatever keys a server sends, since
    /// the hash is keyed afresh for each document; shown so that tests can hold it to that.
    std::size_t probe_steps() const;

    Iterator begin() const { return Iterator(storage_, files_, 0); }
    Iterator end() const { return Iterator(storage_, files_, size()); }

private:
    friend class Document;
    DocumentFiles(const document_storage::Storage* storage, const document_storage::Files* files)
        : storage_(storage), files_(files)
    {
    }

    const document_storage::Storage* storage_ = nullptr;
    const document_storage::Files* files_ = nullptr;
};

/// A server document as the installer keeps it: only the members it reads ("version", and
/// per platform section "run" and the "files" entries with the fields read), packed into
/// a few flat arrays rather than a tree, so that its size follows what it holds and nothing
/// else. Copies share the same immutable table.
class Document {
public:
    /// The document that holds nothing: not an object.
    Document();

    /// A document built in memory, read by the same rules as the same text from the server.
    /// Implicit, so that documents a test or a tool builds as Json are handed on as they are.
    /// A value that serializes beyond the document limits gives the empty document.
    Document(const Json& value);  // NOLINT(google-explicit-constructor)

    /// True when the top level is a JSON object.
    bool is_object() const;

    /// The top level "version" as written, JSON null included; none when it is missing.
    std::optional<Json> version() const;

    /// The "run" member of the section ("windows" or "linux") as written, JSON null included;
    /// none when the section is missing, is no object or has no "run".
    std::optional<Json> run(std::string_view section) const;

    /// The section's "files" object; none when the section or "files" is missing or is no object.
    std::optional<DocumentFiles> files(std::string_view section) const;

    /// Bytes that the table keeps in memory (its arrays' capacities), to show that it grows
    /// with what the document holds and not with the body's size.
    std::size_t footprint() const;

private:
    friend class document_storage::DocumentBuilder;
    explicit Document(std::shared_ptr<const document_storage::Storage> storage);

    std::shared_ptr<const document_storage::Storage> storage_;
};

}  // namespace velmora
