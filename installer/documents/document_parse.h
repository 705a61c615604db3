#pragma once

#include "installer/documents/document_table.h"
#include "installer/documents/siphash.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// Bodies above this size are not documents: the fetch stops and counts as a decode failure.
inline constexpr std::size_t max_document_size = 64 * 1024 * 1024;

/// Arrays and objects nested deeper than this are not documents either.
inline constexpr std::size_t max_document_depth = 512;

/// Nor is a "files" object with more entries than this. A release lists thousands of files;
/// a million tiny entries would cost several times their text in the table.
inline constexpr std::size_t max_document_entries = std::size_t{1} << 20;

/// Nor a document whose kept fields ("version", "run", "url", "filename", "sha256") hold,
/// where they are arrays or objects, more values than this inside them in all. Such values are
/// only logged, and are kept as small trees.
inline constexpr std::size_t max_nested_field_values = 4096;

/// What reading a body gave: the document, or the reason it is none.
struct DocumentRead {
    std::optional<Document> document;
    std::string reason;
};

/// Reads a body by the document rules: no document (with the reason) for a body that is empty,
/// beyond one of the limits above or not JSON. The body is read once, front to back, and only
/// the members the installer uses are kept; the time taken and the table's size grow in step
/// with the body. The "files" keys are indexed by a hash under a key drawn for this document,
/// so that no server can choose keys that collide. Never throws.
DocumentRead read_document(std::string_view body);

/// The same with the given key for that hash: for tests that need to know where keys land.
DocumentRead read_document(std::string_view body, const SipKey& hash_key);

}  // namespace velmora
