#pragma once

namespace velmora {

/// How an install run ended, for a caller that must say so without a window (an exit
/// status); the window reads the events alone. Failed files do not change it: they are told
/// by their `error` events, and the run goes on past them.
enum class RunEnd {
    /// Everything was checked and fetched; unpacking and shortcuts followed.
    installed,
    /// The check found nothing to fetch.
    up_to_date,
    /// Stopped at the caller's word (RunOptions::cancellation).
    cancelled,
    /// A document could not be fetched: no connection, or the server failed to answer it.
    unreachable,
    /// The release was refused: a document that does not decode or is not as its signed index
    /// states, an older release than the folder holds, a manifest without this platform's files.
    refused,
    /// The install folder could not be made, opened or locked.
    folder_unusable,
    /// Anything else ended the run early (the profile, not enough memory).
    stopped,
};

}  // namespace velmora
