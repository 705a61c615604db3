#pragma once

#include "tools/publish/release_signing.h"

#include <cstdint>
#include <filesystem>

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

}  // namespace velmora::test
