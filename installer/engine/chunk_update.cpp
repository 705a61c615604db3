#include "installer/engine/chunk_update.h"

#include "installer/chunks/file_chunks.h"
#include "installer/files/file_reader.h"

#include <algorithm>
#include <cstdio>

namespace velmora {

namespace {

// The digests the new version still needs, each with its first place in the old file once
// found. A sorted table searched by bisection, not a hash table: the server chooses the digests,
// and digests that share the bytes a hash reads would put them all in one bucket, turning
// planning quadratic (hours for an index at its allowed size).
class WantedChunks {
public:
    explicit WantedChunks(const std::vector<ChunkRecord>& chunks, std::size_t first)
    {
        wanted_.reserve(chunks.size() - first);
        for (std::size_t i = first; i < chunks.size(); ++i)
            wanted_.push_back({chunks[i].digest, std::nullopt});
        std::sort(wanted_.begin(), wanted_.end(), [](const Wanted& a, const Wanted& b) { return a.digest < b.digest; });
        wanted_.erase(std::unique(wanted_.begin(), wanted_.end(),
                                  [](const Wanted& a, const Wanted& b) { return a.digest == b.digest; }),
                      wanted_.end());
        unfound_ = wanted_.size();
    }

    /// Notes the old file's chunk; false once every wanted digest has a place.
    bool offer(const ChunkRecord& chunk)
    {
        Wanted* wanted = find(chunk.digest);
        if (wanted != nullptr && !wanted->place) {
            wanted->place = chunk.offset;
            --unfound_;
        }
        return unfound_ > 0;
    }

    std::optional<std::uint64_t> place_of(const Sha256Bytes& digest)
    {
        const Wanted* wanted = find(digest);
        return wanted != nullptr ? wanted->place : std::nullopt;
    }

    std::size_t unfound() const { return unfound_; }

private:
    struct Wanted {
        Sha256Bytes digest;
        std::optional<std::uint64_t> place;
    };

    Wanted* find(const Sha256Bytes& digest)
    {
        const auto at = std::lower_bound(wanted_.begin(), wanted_.end(), digest,
                                         [](const Wanted& a, const Sha256Bytes& b) { return a.digest < b; });
        return at != wanted_.end() && at->digest == digest ? &*at : nullptr;
    }

    std::vector<Wanted> wanted_;
    std::size_t unfound_ = 0;
};

// The chunk index that `offset` falls in (offset < file size).
std::size_t chunk_at(const ChunkIndex& index, std::uint64_t offset)
{
    std::size_t low = 0;
    std::size_t high = index.chunks.size();
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (index.chunks[middle].offset <= offset)
            low = middle;
        else
            high = middle;
    }
    return low;
}

}  // namespace

std::string chunk_update_line(const std::string& key, const ChunkPlan& plan)
{
    // One decimal, but a few kilobytes to fetch (a repaired block) never read as nothing.
    const auto megabytes = [](std::uint64_t bytes) {
        const double value = static_cast<double>(bytes) / (1024.0 * 1024.0);
        if (bytes != 0 && value < 0.005)
            return std::string("< 0.01");
        char text[32];
        std::snprintf(text, sizeof text, bytes != 0 && value < 0.05 ? "%.2f" : "%.1f", value);
        return std::string(text);
    };
    return "Updating " + key + " from local data: " + megabytes(plan.start + plan.reused) + " MB reused, "
           + megabytes(plan.to_fetch) + " MB to download.";
}

ChunkPlanning plan_chunks(FileReader& old_file, std::uint64_t start, ChunkPlan& plan, const Cancellation* cancellation)
{
    const ChunkIndex& index = plan.index;
    plan.start = std::min(start, index.file_size);
    plan.first = plan.start < index.file_size ? chunk_at(index, plan.start) : index.chunks.size();
    plan.local.assign(index.chunks.size(), std::nullopt);
    const auto stopped = [&] { return cancellation != nullptr && cancellation->requested(); };
    if (stopped())
        return {ChunkPlanning::End::stopped, {}};
    WantedChunks wanted(index.chunks, plan.first);
    if (wanted.unfound() > 0) {
        bool stop_asked = false;
        const FileChunksResult walked = walk_file_chunks(old_file, index.parameters, false, [&](const ChunkRecord& chunk) {
            // Every chunk found: the rest of the old file is not needed.
            if (!wanted.offer(chunk))
                return false;
            stop_asked = stopped();
            return !stop_asked;
        });
        if (stop_asked)
            return {ChunkPlanning::End::stopped, {}};
        if (!walked.error.empty())
            return {ChunkPlanning::End::unreadable, walked.error};
    }
    plan.reused = plan.to_fetch = 0;
    plan.requests = 0;
    bool fetching = false;
    for (std::size_t i = plan.first; i < index.chunks.size(); ++i) {
        const ChunkRecord& chunk = index.chunks[i];
        plan.local[i] = wanted.place_of(chunk.digest);
        // Of the chunk the part ends in, only what the part lacks counts.
        const std::uint64_t skip = i == plan.first ? plan.start - chunk.offset : 0;
        const std::uint64_t bytes = chunk.length - skip;
        if (plan.local[i]) {
            plan.reused += bytes;
            fetching = false;
        } else {
            plan.to_fetch += bytes;
            plan.requests += !fetching;
            fetching = true;
        }
    }
    return {ChunkPlanning::End::planned, {}};
}

namespace {

// One build: copies and fetches in the file's order.
class Builder {
public:
    Builder(const ChunkPlan& plan, FileReader& old_file, HttpClient& client, const std::string& url,
            std::string_view head, const ChunkBuildHooks& hooks)
        : plan_(plan), chunks_(plan.index.chunks), old_file_(old_file), client_(client), url_(url), head_(head),
          hooks_(hooks), failures_(chunks_.size(), 0)
    {
        buffer_.reserve(plan.index.parameters.max_size);
    }

    ChunkBuild run()
    {
        std::size_t i = plan_.first;
        while (i < chunks_.size() && result_.end == ChunkBuild::End::built) {
            if (hooks_.cancellation != nullptr && hooks_.cancellation->requested()) {
                result_.end = ChunkBuild::End::stopped;
                break;
            }
            if (plan_.local[i]) {
                copy(i);
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < chunks_.size() && !plan_.local[end])
                ++end;
            // A wrong chunk is asked for again, with the rest of its run, once.
            std::size_t from = i;
            while (result_.end == ChunkBuild::End::built && from < end)
                from = fetch(from, end);
            i = end;
        }
        return result_;
    }

private:
    // Bytes of chunk `i` the part still lacks start here.
    std::uint64_t skip(std::size_t i) const { return i == plan_.first ? plan_.start - chunks_[i].offset : 0; }

    void fall_back(std::string reason)
    {
        result_.end = ChunkBuild::End::fall_back;
        result_.reason = std::move(reason);
    }

    bool append(std::string_view bytes)
    {
        if (hooks_.append(bytes))
            return true;
        result_.end = ChunkBuild::End::write_failed;
        return false;
    }

    void copy(std::size_t i)
    {
        const ChunkRecord& chunk = chunks_[i];
        const std::uint64_t from = skip(i);
        buffer_.resize(chunk.length - from);
        if (!old_file_.read_at(static_cast<std::int64_t>(*plan_.local[i] + from), buffer_.data(), buffer_.size())) {
            fall_back("the old file cannot be read again: " + old_file_.error());
            return;
        }
        // Not checked again here: the whole file's digest is, before it replaces anything.
        append(std::string_view(buffer_.data(), buffer_.size()));
    }

    // Fetches chunks [from, end) as one range; gives the chunk to go on from (`end` when all
    // arrived, the wrong one to ask again for, anything with the result no longer `built`).
    std::size_t fetch(std::size_t from, std::size_t end)
    {
        const std::uint64_t first_byte = chunks_[from].offset + skip(from);
        const std::uint64_t last_end = chunks_[end - 1].offset + chunks_[end - 1].length;
        std::size_t at = from;
        std::optional<Sha256> digest(std::in_place);
        // The chunk a kept part ends in is checked with the part's bytes of it when the caller
        // has them; without, the whole file's digest judges it.
        const bool headless = from == plan_.first && skip(from) > 0 && head_.size() != skip(from);
        if (from == plan_.first && skip(from) > 0 && !headless)
            digest->update(head_);
        std::uint64_t filled = skip(from);
        std::optional<std::size_t> wrong;
        bool write_failed = false;
        buffer_.clear();
        ++result_.requests;
        const TransferResult answer = client_.get(url_, [&](std::string_view piece) {
            while (!piece.empty()) {
                if (at == end)
                    return false;  // more than asked for: the client refuses it anyway
                const ChunkRecord& chunk = chunks_[at];
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.length - filled, piece.size()));
                buffer_.insert(buffer_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
                digest->update(piece.substr(0, take));
                piece.remove_prefix(take);
                filled += take;
                result_.fetched += take;
                if (filled < chunk.length)
                    continue;
                if (digest->bytes_digest() != chunk.digest && !(headless && at == from)) {
                    wrong = at;
                    return false;
                }
                if (!hooks_.append(std::string_view(buffer_.data(), buffer_.size()))) {
                    write_failed = true;
                    return false;
                }
                buffer_.clear();
                digest.emplace();
                filled = 0;
                ++at;
            }
            if (hooks_.fetched)
                hooks_.fetched(result_.fetched);
            return true;
        }, BytesRange{first_byte, last_end - first_byte});
        if (hooks_.fetched)
            hooks_.fetched(result_.fetched);
        if (write_failed) {
            result_.end = ChunkBuild::End::write_failed;
            return at;
        }
        if (wrong) {
            if (++failures_[*wrong] > 1)
                fall_back("chunk " + std::to_string(*wrong) + " (bytes " + std::to_string(chunks_[*wrong].offset) + " to "
                          + std::to_string(chunks_[*wrong].offset + chunks_[*wrong].length - 1)
                          + ") failed its SHA-256 twice");
            // Asked again from its own start: the part holds only what came before it. A chunk
            // the part began has its head there, which the retry adds again.
            return *wrong;
        }
        if (answer.status == TransferStatus::stopped) {
            result_.end = ChunkBuild::End::stopped;
            return at;
        }
        if (answer.restarted) {
            fall_back("the server answered a range with the whole file");
            return at;
        }
        if (!answer.ok() || !answer.continued || at != end) {
            fall_back("a range of it could not be fetched ("
                      + (answer.reason.empty() ? "HTTP " + std::to_string(answer.http_status) : answer.reason) + ")");
            return at;
        }
        return end;
    }

    const ChunkPlan& plan_;
    const std::vector<ChunkRecord>& chunks_;
    FileReader& old_file_;
    HttpClient& client_;
    const std::string& url_;
    std::string_view head_;
    const ChunkBuildHooks& hooks_;
    std::vector<std::uint8_t> failures_;
    std::vector<char> buffer_;
    ChunkBuild result_{ChunkBuild::End::built, {}, 0, 0};
};

}  // namespace

ChunkBuild build_from_chunks(const ChunkPlan& plan, FileReader& old_file, HttpClient& client, const std::string& url,
                             std::string_view head, const ChunkBuildHooks& hooks)
{
    return Builder(plan, old_file, client, url, head, hooks).run();
}

}  // namespace velmora
