#pragma once

#include "installer/documents/release_index.h"
#include "installer/documents/root_document.h"
#include "installer/documents/timestamp_document.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

/// A new Ed25519 key pair for signing releases.
struct ReleaseKeyPair {
    std::string private_pem;     ///< PKCS #8 PEM, as `openssl pkey` reads it
    std::string public_base64;   ///< the raw public key in Base64: the installer's VELMORA_RELEASE_KEY
    std::string id;              ///< release_key_id of the public key
};

/// Makes a key pair from the system's random source; none when OpenSSL cannot.
std::optional<ReleaseKeyPair> generate_release_key();

/// The public key (Base64 raw) of a PEM private key; none when it is not an Ed25519 key.
std::optional<std::string> public_key_of(const std::string& private_pem);

/// Signs `index` (its documents, release and expiry filled in) with the PEM private key: sets
/// its key id and signature. The failure's description when the key does not serve.
std::optional<std::string> sign_release_index(ReleaseIndex& index, const std::string& private_pem);

/// Adds the key's signature to an index already signed (replacing an earlier one by the same
/// key), or signs it first where it has no signature yet.
std::optional<std::string> add_index_signature(ReleaseIndex& index, const std::string& private_pem);

/// Adds the key's signature over root_signed_form (replacing an earlier one by the same key).
std::optional<std::string> sign_root(RootDocument& root, const std::string& private_pem);

/// Adds the key's signature over timestamp_signed_form (replacing one by the same key).
std::optional<std::string> sign_timestamp(TimestampDocument& timestamp, const std::string& private_pem);

/// The index of the documents in `release_dir` as they stand now (digest and length of each
/// required document), not yet signed; the failure when one cannot be read.
struct UnsignedIndex {
    std::optional<ReleaseIndex> index;
    std::string error;
};
UnsignedIndex index_release_folder(const std::filesystem::path& release_dir, std::uint64_t release,
                                   std::int64_t expires);

}  // namespace velmora
