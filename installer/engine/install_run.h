#pragma once

#include "installer/base/cancellation.h"
#include "installer/engine/download.h"
#include "installer/engine/install_record.h"
#include "installer/engine/progress_events.h"
#include "installer/engine/run_end.h"
#include "installer/server/http_client.h"
#include "installer/server/retry_policy.h"
#include "installer/engine/state.h"
#include "installer/engine/unpack.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

/// The steps that end a run which downloaded something, so that a caller can stand in for them.
/// Each says what it made, for the install record.
struct FinishingSteps {
    /// Reads the run's cancellation (none when nothing stops the run) between archives.
    std::function<std::vector<UnpackedArchive>(const State&, const std::vector<std::string>& files_to_unpack,
                                               const Cancellation* cancellation)>
        unpack;
    std::function<std::set<OutsideEntry>(const State&)> shortcuts;
};

/// The real unpacking and shortcut steps.
FinishingSteps default_finishing_steps();

/// What a caller may tune about a run beyond its events.
struct RunOptions {
    /// Called now and then on the run's thread while a download's body arrives, so that a
    /// window can show how the transfer stands between events.
    TransferProgress transfer_progress;
    /// Threads that compute digests ahead of the check; 0 means one per core.
    unsigned digest_workers = 0;
    /// How the run's documents and downloads are tried again on a bad network; none means
    /// default_retry_policy().
    std::optional<RetryPolicy> retry;
    /// The time limits of the downloads' connection (connect timeout, stall limit).
    ClientLimits limits;
    /// What bounds the bytes a download may write.
    DownloadLimits download_limits;
    /// The run's one stop check, made by whoever starts the run and set by the player's Close,
    /// Ctrl-C or a termination request; read between files, while a transfer runs and while a
    /// retry waits. Once set, the run ends at the next safe point, as a kill would leave it but
    /// tidier: a download under way keeps its part for the next run where it would have, files
    /// already finished stay in place, archives already downloaded are unpacked, and nothing
    /// else starts. The run then logs "The install was cancelled." and sends no further event.
    /// None: nothing stops the run. It must outlive the run.
    const Cancellation* cancellation = nullptr;
    /// The clock a signed release's expiry is judged by (seconds since 1970 UTC); none means
    /// the system clock.
    std::function<std::int64_t()> now;
    /// Told the updater's name when a signed release's checked "updater.json" names another
    /// than the run was started with, so that the launch uses it too.
    std::function<void(const std::string&)> updater_named;
};

/// Brings the install folder into line with the server's manifest, reporting to `progress_callback`;
/// says how the run ended.
RunEnd install(const State& state, const ProgressCallback& progress_callback = {},
             const FinishingSteps& finishing = default_finishing_steps(), const RunOptions& options = {});

}  // namespace velmora
