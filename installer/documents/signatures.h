#pragma once

#include "installer/base/failure.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// An Ed25519 signature is 64 bytes, a public key 32.
inline constexpr std::size_t signature_size = 64;
inline constexpr std::size_t public_key_size = 32;
/// A key id is 16 lower-case hexadecimal digits (release_key_id).
inline constexpr std::size_t key_id_size = 16;
/// At most this many signatures on one document.
inline constexpr std::size_t max_signatures = 32;

/// One key's signature over a document's signed form.
struct KeySignature {
    std::string key_id;     ///< release_key_id of the signing key
    std::string signature;  ///< the raw 64 bytes

    bool operator==(const KeySignature&) const = default;
};

/// The keys of one role and how many of them must sign (k of n).
struct Role {
    std::vector<std::string> key_ids;  ///< sorted, each once
    std::uint64_t threshold = 1;

    bool operator==(const Role&) const = default;
};

/// Raw Ed25519 public keys by their id.
using PublicKeys = std::map<std::string, std::string, std::less<>>;

/// Whether `signature` is the Ed25519 signature of `message` by the raw `public_key`.
bool signature_holds(std::string_view public_key, std::string_view message, std::string_view signature);

/// The keys of `role` whose signature among `signatures` holds over `form_of(key id)`, each
/// counted once however often it signed: one key signing twice is still one key.
std::set<std::string> valid_signers(const PublicKeys& keys, const Role& role,
                                    const std::vector<KeySignature>& signatures,
                                    const std::function<std::string(const std::string&)>& form_of);

/// Why `what` does not carry the signatures `role` requires (none when it does): the signers
/// found against the threshold, or, when no key of the role signed, the keys that did, which
/// `trusted_by` (for instance "root 2") does not trust as `role_name`.
std::optional<Failure> threshold_refusal(const PublicKeys& keys, const Role& role, std::string_view role_name,
                                         const std::vector<KeySignature>& signatures,
                                         const std::function<std::string(const std::string&)>& form_of,
                                         std::string_view what, std::string_view trusted_by);

}  // namespace velmora
