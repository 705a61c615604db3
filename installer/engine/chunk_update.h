#pragma once

#include "installer/chunks/chunk_index.h"
#include "installer/server/http_client.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class FileReader;

/// Where each chunk of a file's new version comes from: the old version the install folder
/// holds, or the server.
struct ChunkPlan {
    ChunkIndex index;
    /// Per chunk of the new version: its offset in the old file, or none to fetch it.
    std::vector<std::optional<std::uint64_t>> local;
    /// Bytes of the new version already in the part (a prefix an earlier run kept): the build
    /// starts there, in the chunk `first`.
    std::uint64_t start = 0;
    std::size_t first = 0;
    std::uint64_t reused = 0;    ///< bytes from `start` on that the old file gives
    std::uint64_t to_fetch = 0;  ///< bytes from `start` on that must be fetched
    std::size_t requests = 0;    ///< range requests for them, adjacent chunks taken together
};

/// How planning ended.
struct ChunkPlanning {
    enum class End { planned, stopped, unreadable };
    End end = End::planned;
    std::string error;  ///< why the old file cannot be read
};

/// Plans the new version after the `start` bytes the part holds: cuts the old file with the
/// index's parameters (one pass, one chunk's digest at a time, memory flat) and looks each of
/// its chunks up among the new version's, in time that grows as n log n whatever digests the
/// index lists. `cancellation` is read after each chunk of the old file; a stop ends planning
/// at once.
ChunkPlanning plan_chunks(FileReader& old_file, std::uint64_t start, ChunkPlan& plan,
                          const Cancellation* cancellation = nullptr);

/// The run log's line for a file about to be updated from its old copy: "Updating {key} from
/// local data: 12.3 MB reused, 0.4 MB to download." (megabytes of 2^20 bytes, as the window
/// counts them, two decimals below a tenth; a kept part's bytes are local data too).
std::string chunk_update_line(const std::string& key, const ChunkPlan& plan);

/// What the build hands on, in the file's order.
struct ChunkBuildHooks {
    /// Appends bytes of the new version to the part; false when they cannot be written.
    std::function<bool(std::string_view bytes)> append;
    /// Told the bytes fetched so far, as they arrive.
    std::function<void(std::uint64_t fetched)> fetched;
    /// Read before each chunk is copied or fetched; a stop ends the build as End::stopped.
    const Cancellation* cancellation = nullptr;
};

/// How a build ended.
struct ChunkBuild {
    enum class End { built, fall_back, stopped, write_failed };
    End end = End::fall_back;
    std::string reason;          ///< why it falls back
    std::uint64_t fetched = 0;   ///< bytes received over every range
    std::size_t requests = 0;
};

/// Writes the new version from `plan.start` to its end: chunks the old file holds are copied
/// from it, missing ones fetched from `url` with one single-range request per run of adjacent
/// missing chunks. Each fetched chunk is checked against its digest as it arrives, before a
/// byte of it is appended; a wrong one is asked for once more, and a second wrong answer, a
/// server that answers a range with the whole file or refuses it, or a failed transfer ends
/// the build with End::fall_back (the caller downloads the file whole). `head` is the part's
/// bytes of the chunk that `plan.start` falls in, so that its digest can be checked too; without
/// them that one chunk is left to the whole file's digest.
ChunkBuild build_from_chunks(const ChunkPlan& plan, FileReader& old_file, HttpClient& client, const std::string& url,
                             std::string_view head, const ChunkBuildHooks& hooks);

}  // namespace velmora
