#pragma once

#include "installer/engine/disk_space.h"
#include "installer/engine/progress_events.h"
#include "installer/files/install_folder.h"
#include "installer/documents/documents.h"
#include "installer/server/http_client.h"
#include "installer/server/retry_policy.h"
#include "installer/engine/state.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora {

class DurableDownloads;

/// What bounds the bytes a download may write.
struct DownloadLimits {
    /// What stays free on the install folder's file system: a stated size, or an announced
    /// length, must fit with this left over before the first byte is asked for; a body whose
    /// size its entry does not state stops, and fails its file, before less than this is free.
    std::uint64_t free_space_reserve = default_free_space_reserve;
    /// How many bytes of such a body are written between two looks at the free space.
    std::uint64_t free_space_look_every = 8ULL * 1024 * 1024;
};

/// Downloads the entry `file` of `manifest` into the install folder under its "filename",
/// streamed to disk and put in place whole. A transient failure of the network or an answer
/// that says "later" (408, 429, 5xx) is tried again as `retry` allows, each attempt from byte 0
/// continuing from the bytes received where the server allows it (see the README).
/// Failures that remain are logged and sent as `error` events; the result says whether the
/// file now stands in place. `transfer_progress`, when given, is called as the body arrives
/// and while a retry waits. With `durable`, a finished file joins its batch instead of being
/// committed alone: it stands in place once the batch settles, and a failure then is reported
/// there (DurableDownloads::failed_names). The entry's "size", when it states one, is the
/// most the body may hold: one byte more stops the transfer and fails the file at once.
bool download_from_manifest(const State& state, const InstallFolder& folder, HttpClient& client, std::string_view file,
                            const Document& manifest, const ProgressCallback& progress_callback,
                            const TransferProgress& transfer_progress = {},
                            const RetryPolicy& retry = default_retry_policy(), DurableDownloads* durable = nullptr,
                            const DownloadLimits& limits = {});

/// The same with the key's entry already found in the manifest (none when it has no entry).
bool download_entry(const State& state, const InstallFolder& folder, HttpClient& client, std::string_view file,
                    const DocumentEntry& entry, const ProgressCallback& progress_callback,
                    const TransferProgress& transfer_progress = {},
                    const RetryPolicy& retry = default_retry_policy(), DurableDownloads* durable = nullptr,
                    const DownloadLimits& limits = {});

/// The byte count an entry's "size" states: none when it states none; an error text when
/// the member is there but no whole number of bytes.
struct StatedSize {
    std::optional<std::uint64_t> bytes;
    std::optional<std::string> error;
};
StatedSize stated_size(const DocumentEntry& entry);

/// The same, opening the install folder at `state.download_path` for this one download.
bool download_from_manifest(const State& state, HttpClient& client, std::string_view file, const Document& manifest,
                            const ProgressCallback& progress_callback,
                            const RetryPolicy& retry = default_retry_policy());

}  // namespace velmora
