#pragma once

#include "installer/base/cancellation.h"
#include "installer/documents/release_index.h"
#include "installer/server/trust_store.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

/// One thing a release gets wrong, as the publisher's check reports it.
struct ReleaseProblem {
    std::string platform;  ///< "linux", "windows", or empty for the documents themselves
    std::string item;      ///< the document, key, archive or program concerned
    std::string problem;
};

/// Where the check stands, for a progress line.
struct CheckProgress {
    std::string platform;
    std::string item;
    std::size_t done = 0;
    std::size_t total = 0;
};

struct ReleaseCheckOptions {
    std::string base_url;  ///< where manifest.json, java.json and updater.json are served
    std::shared_ptr<const TrustStore> trust;
    std::filesystem::path work_folder;  ///< scratch space; one folder per platform is made in it
    std::function<void(const CheckProgress&)> progress;
    /// Read between steps and during downloads; once set, the check ends early (Ctrl-C). None:
    /// nothing stops it.
    const Cancellation* cancellation = nullptr;
    /// The publisher's public keys; when given, the release must be signed with one of them.
    std::vector<ReleaseKey> release_keys;
    /// A signed index or root that expires sooner than this from now is reported.
    std::chrono::seconds expiry_horizon{7 * 24 * 3600};
    /// A timestamp that expires sooner than this from now is reported: it is made again daily.
    std::chrono::seconds timestamp_horizon{6 * 3600};
    /// The clock the expiry is judged by (seconds since 1970 UTC); none means the system clock.
    std::function<std::int64_t()> now;
};

struct ReleaseCheckResult {
    std::vector<ReleaseProblem> problems;
    std::size_t downloads = 0;  ///< downloads made across both platforms
    bool stopped = false;       ///< `stop` ended the check: the problems found so far are not all
    /// What does not break an install but costs players on a bad line: a server that names no
    /// validator or does not honour ranges cannot continue a download broken off.
    std::vector<std::string> warnings;
    /// With keys given: the root the release was taken under, its roles and thresholds, and
    /// the timestamp's and the index's expiries, one line each.
    std::vector<std::string> trust;
    bool passed() const { return problems.empty(); }
};

/// Installs a live release, one platform at a time, into scratch folders the way the
/// installer would (same path rules, same confined unpacking, nothing run) and reports
/// everything that would leave a player with a broken or never up-to-date installation:
/// documents that do not read, downloads that do not answer, digests that do not match,
/// archives that do not unpack or do not yield their key, a runtime archive without the
/// runtime's program, an updater that the release does not install.
ReleaseCheckResult check_release(const ReleaseCheckOptions& options);

}  // namespace velmora
