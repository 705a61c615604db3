#pragma once

#include "installer/documents/signatures.h"
#include "installer/base/failure.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// The name under which the signed release index is served beside the three documents.
inline constexpr std::string_view release_index_name = "release.sig.json";

/// The largest index read; a real one is a few hundred bytes.
inline constexpr std::size_t max_release_index_size = 64 * 1024;

/// What the index states about one document: the digest and length of its exact bytes.
struct SignedDocument {
    std::string sha256;  ///< 64 lower-case hexadecimal digits
    std::uint64_t length = 0;

    bool operator==(const SignedDocument&) const = default;
};

/// The publisher's signed statement of one release.
struct ReleaseIndex {
    /// Grows with every release; an installer refuses a number below the last it accepted.
    std::uint64_t release = 0;
    /// Seconds since 1970-01-01 UTC after which the index is refused as stale.
    std::int64_t expires = 0;
    /// The id of the key that signed it (release_key_id).
    std::string key_id;
    /// By document name ("manifest.json", …); ordered, as the signed form lists them.
    std::map<std::string, SignedDocument, std::less<>> documents;
    /// The raw 64-byte Ed25519 signature over signed_form().
    std::string signature;
    /// Further signatures, each over signed_form() with its own key id, for a publisher whose
    /// root asks several release keys to sign. Installers built before roots read only the
    /// first, so an index they can take keeps its first signer one of their built-in keys.
    std::vector<KeySignature> more_signatures;
};

/// A public key the installer trusts to sign releases.
struct ReleaseKey {
    std::string id;          ///< release_key_id of `public_key`
    std::string public_key;  ///< the raw 32-byte Ed25519 public key
};

/// The documents every signed release must state.
const std::vector<std::string>& required_signed_documents();

/// The SHA-256 of bytes held in memory, as 64 lower-case hexadecimal digits.
std::string sha256_of_bytes(std::string_view bytes);

/// A key's id: the first 8 bytes of the SHA-256 of its raw public key, in hexadecimal.
std::string release_key_id(std::string_view raw_public_key);

/// The bytes a signature covers: every field but the signature, one per line in a fixed
/// order, documents sorted by name. Built from the values, never taken from the served text,
/// so that two spellings of one JSON value cannot carry different meanings past the check.
std::string signed_form(const ReleaseIndex& index);

/// The same with `key_id` as the signing key's line: what a further signature by that key covers.
std::string signed_form(const ReleaseIndex& index, std::string_view key_id);

/// Every signature the index carries, the first one first.
std::vector<KeySignature> all_signatures(const ReleaseIndex& index);

/// The index as the publisher serves it (JSON).
std::string release_index_text(const ReleaseIndex& index);

/// Reads a served index; the reason when it is not one (bad JSON, a field missing or of the
/// wrong kind, a digest or name of the wrong shape, a signature that is not 64 bytes).
struct ReleaseIndexRead {
    std::optional<ReleaseIndex> index;
    std::string reason;
};
ReleaseIndexRead read_release_index(std::string_view body);

/// Reads the build setting that names the trusted keys: Base64 raw Ed25519 public keys,
/// separated by spaces, commas or semicolons. The reason when one does not read.
struct ReleaseKeysRead {
    std::vector<ReleaseKey> keys;
    std::string reason;
};
ReleaseKeysRead read_release_keys(std::string_view setting);

/// Checks the signature with the trusted key the index names and that it has not expired at
/// `now` (seconds since 1970 UTC); why it is refused, or none when it holds.
std::optional<Failure> verify_release_index(const ReleaseIndex& index, const std::vector<ReleaseKey>& keys,
                                            std::int64_t now);

/// A time as "YYYY-MM-DD HH:MM:SS UTC".
std::string utc_text(std::int64_t seconds);

}  // namespace velmora
