#pragma once

#include "tools/publish/release_signing.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {

/// The publisher's key of the signed-release tests, made once per test program.
const ReleaseKeyPair& publisher_key();

/// A key nobody trusts.
const ReleaseKeyPair& stranger_key();

/// The trusted key as the installer holds it.
ReleaseKey trusted(const ReleaseKeyPair& pair);

/// Seconds since 1970 UTC now.
std::int64_t now_seconds();

/// Writes "release.sig.json" into `release_dir` for its documents as they stand, signed with
/// `key`.
void sign_release(const std::filesystem::path& release_dir, const ReleaseKeyPair& key, std::uint64_t release,
                  std::int64_t expires);

/// A key of the tests' roots, made once per test program for each name ("root", "release-a"…).
const ReleaseKeyPair& role_key(const std::string& name);

/// The keys of each role of a root and their thresholds.
struct RootPlan {
    std::uint64_t version = 1;
    std::vector<const ReleaseKeyPair*> root, release, timestamp;
    std::uint64_t root_threshold = 1, release_threshold = 1, timestamp_threshold = 1;
    std::int64_t expires = now_seconds() + 365 * 86400;
};

/// The root `plan` describes, signed by each of `signers`.
RootDocument make_root(const RootPlan& plan, const std::vector<const ReleaseKeyPair*>& signers);

/// Writes "release.sig.json" for the documents as they stand, signed by each of `keys` (the
/// first as the index's first signature).
void sign_release_with(const std::filesystem::path& release_dir, const std::vector<const ReleaseKeyPair*>& keys,
                       std::uint64_t release, std::int64_t expires);

/// Writes "timestamp.json" naming the index in `release_dir` as it stands, signed by `keys`.
void stamp_release(const std::filesystem::path& release_dir, const std::vector<const ReleaseKeyPair*>& keys,
                   std::uint64_t version, std::int64_t expires);

}  // namespace velmora::test
