#pragma once

#include "installer/documents/release_index.h"
#include "installer/documents/signatures.h"
#include "installer/base/failure.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// The newest root, served beside the release for people and the publisher's check; installers
/// walk the numbered copies (root_file_name), one version at a time.
inline constexpr std::string_view root_name = "root.json";

/// "root.{version}.json": the root of that version.
std::string root_file_name(std::uint64_t version);

/// The largest root read; a real one with a dozen keys is a few kilobytes.
inline constexpr std::size_t max_root_size = 64 * 1024;
/// At most this many keys in a root, and in one role.
inline constexpr std::size_t max_root_keys = 32;
inline constexpr std::size_t max_role_keys = 16;
/// Roots an installer takes in one run: a chain longer than this is followed over several runs,
/// so that no server can keep a run fetching roots for ever.
inline constexpr std::uint64_t max_root_steps = 16;

/// The publisher's root of trust: the keys of each role, how many of them must sign, a version
/// that only grows and an expiry. Signed by a threshold of its own root keys and, from the
/// second version on, of the root before it.
struct RootDocument {
    std::uint64_t version = 0;
    /// Seconds since 1970-01-01 UTC after which the root is refused as stale.
    std::int64_t expires = 0;
    PublicKeys keys;
    Role root;       ///< signs the next root
    Role release;    ///< signs the release index
    Role timestamp;  ///< signs the timestamp, online
    std::vector<KeySignature> signatures;
};

/// The root an installer starts from when no other is known: version 0, the built-in keys in
/// every role with a threshold of one, never expiring. It is what an installer built before
/// roots trusts, so that a publisher's first root (version 1) is taken by a built-in key.
RootDocument built_in_root(const std::vector<ReleaseKey>& keys);

/// The bytes a root's signatures cover: every field but the signatures, one per line in a
/// fixed order, built from the values.
std::string root_signed_form(const RootDocument& root);

/// The root as the publisher serves it (JSON).
std::string root_text(const RootDocument& root);

/// Reads a served root strictly: every member known and none twice, keys whose ids are their
/// own, roles of known keys each once, thresholds from 1 to the role's key count. The reason
/// when it is not one.
struct RootRead {
    std::optional<RootDocument> root;
    std::string reason;
};
RootRead read_root(std::string_view body);

/// Whether `next`, served as root_file_name(trusted.version + 1), may follow `trusted`: it holds
/// that version and carries a threshold of `trusted`'s root keys and of its own.
std::optional<Failure> verify_root_step(const RootDocument& trusted, const RootDocument& next);

/// Why the root an installer ends on is refused at `now` (expired); none when it holds.
std::optional<Failure> verify_root_current(const RootDocument& root, std::int64_t now);

/// "root N" in refusals, or "the built-in root" for version 0 (the keys the installer is built with).
std::string root_said(const RootDocument& root);

}  // namespace velmora
