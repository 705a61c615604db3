#include "installer/engine/download.h"

#include "installer/engine/chunk_source.h"
#include "installer/engine/chunk_update.h"
#include "installer/engine/disk_space.h"
#include "installer/engine/durable_downloads.h"
#include "installer/engine/partial_download.h"
#include "installer/files/atomic_file.h"
#include "installer/files/file_reader.h"
#include "installer/files/free_space.h"
#include "installer/files/private_folder.h"
#include "installer/digest/sha256.h"
#include "installer/base/log.h"

#include <cctype>
#include <optional>
#include <system_error>
#include <variant>

namespace velmora {

namespace {

bool is_https(const std::string& url)
{
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return false;
    }
    return true;
}

// A download smaller than this is not worth a record of its own: fetching it again costs less.
constexpr std::uint64_t worth_keeping = 1024 * 1024;

bool fail(const ProgressCallback& progress_callback, const std::string& log_line, const std::string& name)
{
    debug_print(log_line);
    if (progress_callback)
        progress_callback(Error{"Failed to download " + name});
    return false;
}

}  // namespace

bool download_from_manifest(const State& state, HttpClient& client, std::string_view file, const Document& manifest,
                            const ProgressCallback& progress_callback, const RetryPolicy& retry)
{
    const InstallFolder folder(state.download_path);
    return download_from_manifest(state, folder, client, file, manifest, progress_callback, {}, retry);
}

bool download_from_manifest(const State& state, const InstallFolder& folder, HttpClient& client, std::string_view file,
                            const Document& manifest, const ProgressCallback& progress_callback,
                            const TransferProgress& transfer_progress, const RetryPolicy& retry,
                            DurableDownloads* durable, const DownloadLimits& limits)
{
    return download_entry(state, folder, client, file, manifest_entry(state.version, manifest, file),
                          progress_callback, transfer_progress, retry, durable, limits);
}

StatedSize stated_size(const DocumentEntry& entry)
{
    const auto size = load_from_entry(entry, "size");
    if (!size)
        return {};
    if (!size->is_number_unsigned() && !(size->is_number_integer() && size->get<std::int64_t>() >= 0))
        return {std::nullopt, "its \"size\" is not a number of bytes"};
    return {size->get<std::uint64_t>(), std::nullopt};
}

namespace {

// What an entry asks to be downloaded, read and checked before anything is asked of the server.
struct DownloadRequest {
    std::string key;
    std::string filename;
    FolderPath place;
    std::filesystem::path path;  ///< the place on the system, as log lines name it
    std::string url;
    /// The digest of the downloaded bytes themselves: "sha256" where the body is stored under
    /// its own key, "download_sha256" (the publisher's digest of what "url" serves) otherwise.
    std::optional<Json> expected;
    std::optional<std::string> download_digest;
    bool pinned_by_key = false;
    /// The digest a kept part's record must name to be continued.
    std::optional<std::string> pin;
    std::optional<std::uint64_t> size;
};

// Why an entry is not downloaded: its log line, and the name its error event carries.
struct Refusal {
    std::string line;
    std::string name;
};

std::variant<DownloadRequest, Refusal> read_request(const State& state, const InstallFolder& folder,
                                                    std::string_view file, const DocumentEntry& entry,
                                                    DurableDownloads* durable)
{
    DownloadRequest request;
    request.key = std::string(file);
    const std::string& key = request.key;
    const auto url = load_text_from_entry(entry, "url");
    const auto filename = load_text_from_entry(entry, "filename");
    if (!filename)
        return Refusal{"Cannot download " + key + ": its entry names no \"filename\".", key};
    const auto place = server_path(state.version, *filename);
    if (!place)
        return Refusal{"Refusing to download " + key + ": \"" + *filename + "\" leads outside the install folder.",
                       *filename};
    if (!url)
        return Refusal{"Cannot download " + *filename + ": its entry names no \"url\".", *filename};
    if (!is_https(*url))
        return Refusal{"Refusing to download " + *filename + " from " + *url + ": only https addresses are allowed.",
                       *filename};
    // A file of an earlier download still waiting to be put in place at this very place goes
    // there first: this one's temporary file, or its removal, comes after it.
    if (durable)
        durable->clear_way(*place);

    request.expected = load_from_entry(entry, "sha256");
    request.download_digest = load_text_from_entry(entry, "download_sha256");
    request.pinned_by_key = *filename == key && request.expected.has_value();
    // A signed release pins every download so: an archive whose bytes nothing pins could carry
    // anything beside the one file its key names.
    if (!state.server.release_keys.empty() && !request.pinned_by_key && !request.download_digest)
        return Refusal{"Refusing to download " + *filename + ": the signed release gives no digest of its bytes.",
                       *filename};
    const StatedSize stated = stated_size(entry);
    if (stated.error)
        return Refusal{"Refusing to download " + *filename + ": " + *stated.error + ".", *filename};
    if (request.pinned_by_key && request.expected->is_string())
        request.pin = request.expected->get<std::string>();
    else if (request.download_digest)
        request.pin = *request.download_digest;
    request.size = stated.bytes;
    request.filename = *filename;
    request.place = *place;
    request.path = folder.native_path(*place);
    request.url = *url;
    return request;
}

// The file a download writes into, a temporary file in the private folder where no other name
// of the release can meet it, with the digest of what it holds; and the resume decision. An
// attempt after a break continues that file where it stopped when the server named a
// validator for it (so a changed file is never spliced onto the old one's start) and sent it
// without a content coding; anything else starts again from byte 0 in a fresh file.
class PartFile {
public:
    PartFile(const InstallFolder& folder, const DownloadRequest& request) : folder_(folder), request_(request) {}

    /// Empties the file for a body from byte 0.
    bool start_fresh()
    {
        // The old temporary file goes first: the new one takes the same name.
        file_.reset();
        file_.emplace(folder_, request_.place, part_path(request_.place));
        digest_.emplace();
        kept_ = 0;
        return file_->is_open();
    }

    /// Continues the part an earlier run kept, when its record names the same address and the
    /// same digest; the digest picks up over the kept bytes, read back from the disk.
    bool continue_kept()
    {
        if (!request_.pin || read_partial_record(folder_, request_.place) != PartialRecord{request_.url, *request_.pin})
            return false;
        // Read back first and closed again: the part is then opened for appending alone, which
        // on Windows shuts every other handle out, this reader's too.
        const FolderPath part = part_path(request_.place);
        digest_.emplace();
        std::uint64_t read_back = 0;
        {
            FileReader reader(folder_, part);
            std::string_view block;
            while (reader.is_open() && reader.read(block) && !block.empty()) {
                digest_->update(block);
                read_back += block.size();
            }
        }
        file_.reset();
        file_.emplace(folder_, request_.place, part, AtomicFile::ContinueKept{});
        if (!file_->is_open() || read_back == 0 || read_back != static_cast<std::uint64_t>(file_->kept_size())
            || (request_.size && read_back > *request_.size))
            return false;
        kept_ = read_back;
        resumable_ = true;
        recorded_ = true;
        record_tried_ = true;
        return true;
    }

    /// Whether the kept bytes may be continued after `last`; `apply` also takes its validator.
    bool continuable(const TransferResult& last, bool apply)
    {
        bool next = resumable_;
        if (last.http_status == 200 && asked_from_ > 0 && !last.restarted) {
            // A whole body announced and broken off before its first byte: what is kept
            // belongs to the file as it was, not to the one now served.
            next = false;
        } else if (last.http_status == 200) {
            // The kept bytes began a whole body: its validator is what a range may name.
            next = !last.validator.empty() && !last.content_coded;
            if (apply)
                validator_ = last.validator;
        } else if (asked_from_ == 0 || last.range_refused) {
            // An error page, or a range the server would not continue: nothing kept is the file.
            next = false;
        }
        // Otherwise a range was continued, or answered "later" with nothing delivered: the
        // kept bytes are still the start of the file.
        next = next && kept_ > 0;
        if (apply)
            resumable_ = next;
        return next;
    }

    /// The range the next attempt asks for: the rest after what is kept.
    RangeRequest next_range()
    {
        asked_from_ = kept_;
        return RangeRequest{kept_, validator_, [this] { return start_fresh(); }};
    }

    /// Counts a piece of the body into the digest and what is kept. The record is written
    /// once a body is worth keeping, so small files cost no extra write.
    void take(std::string_view chunk)
    {
        digest_->update(chunk);
        kept_ += chunk.size();
        if (request_.pin && !record_tried_ && kept_ >= worth_keeping) {
            record_tried_ = true;  // once: a record that cannot be written is not tried per chunk
            recorded_ = write_partial_record(folder_, request_.place, PartialRecord{request_.url, *request_.pin});
        }
    }
    /// Writes a piece that take() counted.
    bool write(std::string_view chunk) { return file_->write(chunk); }

    /// After a failed or stopped transfer: the part stays for the next run only when a digest
    /// will judge the whole and the record says so; everything else goes.
    void set_aside(const TransferResult& transfer, bool stopped_for_room_or_size)
    {
        // The kept bytes are the file's only when the last answer was its body (200) or its
        // continued rest, or a range answered "later" that delivered nothing.
        const bool kept_is_the_file = transfer.http_status == 200 || (asked_from_ > 0 && !transfer.range_refused);
        if (recorded_ && file_->is_open() && kept_ > 0 && kept_is_the_file
            && transfer.status != TransferStatus::sink_failed && !stopped_for_room_or_size) {
            file_->keep();
            debug_print("Kept " + std::to_string(kept_) + " bytes of " + request_.filename + " for the next run.");
        } else {
            file_->discard();
            remove_partial_record(folder_, request_.place);
        }
    }

    /// After a chunk update that stopped part-way: what the part holds is the new version's
    /// start, each chunk of it checked or taken from the old copy where its digest matched, so
    /// it stays for the next run when a record names it, as set_aside keeps a body.
    void set_aside_built()
    {
        if (recorded_ && file_->is_open() && kept_ > 0) {
            file_->keep();
            debug_print("Kept " + std::to_string(kept_) + " bytes of " + request_.filename + " for the next run.");
        } else {
            file_->discard();
            remove_partial_record(folder_, request_.place);
        }
    }

    /// Whether both the file and its digest stand (a restart may have run out of memory).
    bool whole() const { return file_.has_value() && digest_.has_value(); }
    AtomicFile& file() { return *file_; }
    Sha256& digest() { return *digest_; }
    std::uint64_t kept() const { return kept_; }
    bool recorded() const { return recorded_; }

private:
    const InstallFolder& folder_;
    const DownloadRequest& request_;
    std::optional<AtomicFile> file_;
    std::optional<Sha256> digest_;
    std::uint64_t kept_ = 0;
    std::string validator_;
    bool resumable_ = false;
    bool recorded_ = false;
    bool record_tried_ = false;
    /// Where the last attempt asked the body to start.
    std::uint64_t asked_from_ = 0;
};

// How a transfer ended, and why its body was stopped where it was, if it was.
struct TransferEnd {
    TransferResult transfer;
    /// The announced length does not fit on the disk.
    std::optional<Failure> short_of_room;
    /// Past the stated size, or, with none stated, about to leave less than the reserve free.
    std::optional<std::string> overflow;
};

// The transfer of one download's body into its part, with retries that continue it, bounded by
// the stated size or the free space.
TransferEnd transfer_body(const DownloadRequest& request, PartFile& part, const InstallFolder& folder,
                          HttpClient& client, const TransferProgress& transfer_progress, const RetryPolicy& retry,
                          const DownloadLimits& limits)
{
    TransferEnd end;
    const std::optional<std::uint64_t> size = request.size;
    // What the window is told: the bytes so far of the whole, and a retry's countdown.
    std::optional<std::uint64_t> expected_total = size;
    RetryPolicy patience = retry;
    if (transfer_progress && !patience.while_waiting) {
        patience.while_waiting = [&] { transfer_progress(TransferState{part.kept(), expected_total, std::nullopt}); };
        patience.counting_down = [&](std::chrono::milliseconds left) {
            transfer_progress(TransferState{part.kept(), expected_total, left});
        };
    }
    ResumeHooks hooks;
    hooks.restart = [&](const TransferResult& last) { return part.continuable(last, true) || part.start_fresh(); };
    hooks.continues_from = [&](const TransferResult& last) { return part.continuable(last, false) ? part.kept() : 0; };
    hooks.range = [&] {
        // What an earlier answer announced says nothing about this one.
        expected_total = size;
        end.short_of_room.reset();
        return part.next_range();
    };
    // Each answer's announced length must fit on the disk before a byte of it is written.
    client.check_length_with([&](std::uint64_t length) {
        // A continued body announces the rest; the whole is what is kept plus that.
        if (size && part.kept() + length > *size) {
            end.overflow = "the server announced " + std::to_string(part.kept() + length)
                           + " bytes, more than its stated size of " + std::to_string(*size);
            return false;
        }
        expected_total = part.kept() + length;
        end.short_of_room = lacking_room(folder, length, request.filename, limits.free_space_reserve);
        return !end.short_of_room;
    });
    // The digest judges the bytes the server holds: none is asked for coded, so that an
    // announced length counts them (a coding sent all the same is undone on the way).
    client.accept_codings(false);
    struct ClearLengthCheck {
        HttpClient& client;
        ~ClearLengthCheck()
        {
            client.check_length_with({});
            client.accept_codings(true);
        }
    } clear_length_check{client};
    // With no size stated, the free space is looked at every few mebibytes: an endless body
    // stops while the file system still has its reserve.
    ReserveWatch reserve(folder, limits.free_space_reserve, limits.free_space_look_every);
    const auto room_left = [&](std::uint64_t after) {
        if (size || reserve.allows(after))
            return true;
        end.overflow = reserve.reason();
        return false;
    };
    end.transfer = get_resuming(client, request.url, [&](std::string_view chunk) {
        if (size && chunk.size() > *size - part.kept()) {
            end.overflow = "the server sent more than its stated size of " + std::to_string(*size) + " bytes";
            return false;
        }
        if (!room_left(part.kept() + chunk.size()))
            return false;
        part.take(chunk);
        if (transfer_progress)
            transfer_progress(TransferState{part.kept(), expected_total, std::nullopt});
        return part.write(chunk);
    }, patience, hooks);
    return end;
}

// How one attempt at a download ended.
enum class Attempt { stored, failed, again_from_zero };

// How a file's update from its old copy and its changed chunks ended.
enum class ChunkStep { not_tried, built, whole, stopped, write_failed, short_of_room };

// A chunk step's end, with the built file's digest or the line that ends the file.
struct ChunkOutcome {
    ChunkStep step = ChunkStep::not_tried;
    std::string digest;  ///< of the built file
    std::string line;    ///< why the file ends (short_of_room, write_failed past the reserve)
};

// A plain file whose old copy stands in the folder and whose entry has chunk data: the new
// version is built in the part from the old copy's chunks that it still holds, and only the
// others are fetched, by ranges of the file's own address. Anything that keeps that from
// working (no usable index, an index of another file, a server that ignores ranges, a chunk
// wrong twice, a transfer that fails) leaves the part as it was and the file to the whole
// download, with one line saying why. The old copy stays untouched: put_in_place replaces it
// only once the whole new version has passed its digest.
ChunkOutcome update_by_chunks(const DownloadRequest& request, const DocumentEntry& entry, PartFile& part,
                              const InstallFolder& folder, HttpClient& client,
                              const TransferProgress& transfer_progress, const Cancellation* cancellation,
                              const DownloadLimits& limits)
{
    const auto outcome = [](ChunkStep step, std::string line = {}) { return ChunkOutcome{step, {}, std::move(line)}; };
    if (!request.pinned_by_key || !request.expected->is_string())
        return outcome(ChunkStep::not_tried);
    const ChunkSourceRead source = chunk_source(entry);
    if (!source.source && source.problem.empty())
        return outcome(ChunkStep::not_tried);
    FileReader old_file(folder, request.place);
    if (!old_file.is_open())
        return outcome(ChunkStep::not_tried);  // nothing to take chunks from
    const std::uint64_t kept_before = part.kept();
    const auto whole = [&](const std::string& why) {
        debug_print("Downloading " + request.filename + " whole: " + why + ".");
        // A part that the build carried further starts again; one only continued is left to
        // the whole download to continue, as before.
        if (part.kept() != kept_before && !part.start_fresh())
            return outcome(ChunkStep::write_failed);
        return outcome(ChunkStep::whole);
    };
    if (!source.source)
        return whole(source.problem);
    ChunkIndexFetch fetched = fetch_chunk_index(client, *source.source);
    if (!fetched.index)
        return whole(fetched.problem);
    if (const auto mismatch = index_mismatch(*fetched.index, request.size, request.expected->get<std::string>()))
        return whole(*mismatch);
    ChunkPlan plan;
    plan.index = std::move(*fetched.index);
    // The index's size stands for the size the entry does not state: the build writes exactly
    // that many bytes, from the old copy or the server, so it must fit before the first one.
    const std::uint64_t file_size = plan.index.file_size;
    if (!request.size && file_size > part.kept()) {
        if (const auto lacking =
                lacking_room(folder, file_size - part.kept(), request.filename, limits.free_space_reserve))
            return outcome(ChunkStep::short_of_room, lacking->text());
    }
    const ChunkPlanning planning = plan_chunks(old_file, part.kept(), plan, cancellation);
    if (planning.end == ChunkPlanning::End::stopped)
        return outcome(ChunkStep::stopped);
    if (planning.end == ChunkPlanning::End::unreadable)
        return whole("the old copy cannot be read: " + planning.error);
    // Copied and fetched bytes alike go through the reserve a whole body keeps.
    ReserveWatch reserve(folder, limits.free_space_reserve, limits.free_space_look_every);
    std::string overflow;
    ChunkBuildHooks hooks;
    hooks.append = [&](std::string_view bytes) {
        if (bytes.size() > file_size - std::min(file_size, part.kept())) {
            overflow = "the file built from chunks would pass the size of " + std::to_string(file_size) + " bytes";
            return false;
        }
        if (!reserve.allows(part.kept() + bytes.size(), file_size)) {
            overflow = reserve.reason();
            return false;
        }
        part.take(bytes);
        return part.write(bytes);
    };
    // The window counts what is fetched of what is to be fetched.
    hooks.fetched = [&](std::uint64_t fetched_bytes) {
        if (transfer_progress)
            transfer_progress(TransferState{fetched_bytes, plan.to_fetch, std::nullopt});
    };
    hooks.cancellation = cancellation;
    debug_print(chunk_update_line(request.key, plan));
    if (transfer_progress)
        transfer_progress(TransferState{0, plan.to_fetch, std::nullopt});
    const ChunkBuild build = build_from_chunks(plan, old_file, client, request.url, {}, hooks);
    switch (build.end) {
    case ChunkBuild::End::built: break;
    case ChunkBuild::End::stopped: return outcome(ChunkStep::stopped);
    case ChunkBuild::End::write_failed:
        return outcome(ChunkStep::write_failed,
                       overflow.empty() ? std::string() : "Stopped downloading " + request.filename + ": " + overflow + ".");
    case ChunkBuild::End::fall_back: return whole(build.reason);
    }
    // Judged here, not by put_in_place: a build that missed goes to the whole download, and
    // the old copy, which may still serve the next update, stays.
    std::string digest = part.digest().hex_digest();
    if (digest != request.expected->get<std::string>()) {
        debug_print("Downloading " + request.filename + " whole: the file built from chunks has SHA-256 " + digest
                    + ", not the manifest's.");
        return outcome(part.start_fresh() ? ChunkStep::whole : ChunkStep::write_failed);
    }
    return ChunkOutcome{ChunkStep::built, std::move(digest), {}};
}

// Puts a whole body in place once its digest holds; a body that fails it never stands in
// place, and neither does the old file.
Attempt put_in_place(const DownloadRequest& request, PartFile& part, const InstallFolder& folder,
                     const ProgressCallback& progress_callback, DurableDownloads* durable, bool continued_from_earlier_run,
                     const std::string& digest_taken = {})
{
    AtomicFile& stored = part.file();
    const std::string& filename = request.filename;
    const bool checked = request.pinned_by_key || request.download_digest.has_value();
    std::string actual;
    if (checked)
        actual = digest_taken.empty() ? part.digest().hex_digest() : digest_taken;
    const auto& expected = request.expected;
    const bool mismatch = (request.pinned_by_key && !(expected->is_string() && expected->get<std::string>() == actual))
                          || (request.download_digest && *request.download_digest != actual);

    if (!mismatch && durable) {
        // Put in place with its batch; its line, and all that follows, go out once it is there.
        durable->committed(std::move(stored), request.place, "Downloaded to " + render(request.path),
                           "Cannot write " + render(request.path) + ": ", filename);
        return Attempt::stored;
    }
    if (!mismatch && !stored.commit()) {
        fail(progress_callback, "Cannot write " + render(request.path) + ": " + stored.error(), filename);
        return Attempt::failed;
    }
    debug_print("Downloaded to " + render(request.path));
    if (!mismatch)
        return Attempt::stored;
    stored.discard();
    if (continued_from_earlier_run) {
        // The kept part may have been torn by a crash, or the file changed since: once more
        // from byte 0, as if nothing had been kept.
        debug_print("Checksum mismatch for " + render(request.path)
                    + " continued from an earlier run; downloading it again.");
        return Attempt::again_from_zero;
    }
    folder.remove_file(request.place);
    fail(progress_callback,
         "Checksum mismatch for " + render(request.path) + ": expected "
             + (!request.pinned_by_key ? *request.download_digest
                : expected->is_string() ? expected->get<std::string>()
                                        : expected->dump())
             + ", got " + actual + "; the file was removed.",
         filename);
    return Attempt::failed;
}

// One attempt at a download; `may_continue_kept` is false for the second, from-zero attempt
// after a continued file failed its digest, so there is never a third.
Attempt download_once(const State& state, const InstallFolder& folder, HttpClient& client, std::string_view file,
                      const DocumentEntry& entry, const ProgressCallback& progress_callback,
                      const TransferProgress& transfer_progress, const RetryPolicy& retry, bool may_continue_kept,
                      DurableDownloads* durable, const DownloadLimits& limits)
{
    const auto read = read_request(state, folder, file, entry, durable);
    if (const auto* refusal = std::get_if<Refusal>(&read)) {
        fail(progress_callback, refusal->line, refusal->name);
        return Attempt::failed;
    }
    const DownloadRequest& request = std::get<DownloadRequest>(read);
    const std::string& filename = request.filename;
    const auto give_up = [&](const std::string& line) {
        fail(progress_callback, line, filename);
        return Attempt::failed;
    };

    PartFile part(folder, request);
    const bool continued_from_earlier_run = may_continue_kept && part.continue_kept();
    if (continued_from_earlier_run)
        debug_print("Continuing " + filename + " from byte " + std::to_string(part.kept()) + ", kept by an earlier run.");
    else if (!part.start_fresh())
        return give_up("Cannot write " + render(request.path) + ": " + part.file().error());
    if (!continued_from_earlier_run)
        remove_partial_record(folder, request.place);

    // A stated size is checked against the room before anything is asked of the server.
    if (request.size && *request.size > part.kept()) {
        if (const auto lacking =
                lacking_room(folder, *request.size - part.kept(), filename, limits.free_space_reserve)) {
            // A kept part stays for a run with more room; a new one is empty.
            if (continued_from_earlier_run)
                part.file().keep();
            else
                part.file().discard();
            return give_up(lacking->text());
        }
    }

    const ChunkOutcome chunks =
        update_by_chunks(request, entry, part, folder, client, transfer_progress, retry.cancellation, limits);
    switch (chunks.step) {
    case ChunkStep::built:
        if (part.recorded())
            remove_partial_record(folder, request.place);
        return put_in_place(request, part, folder, progress_callback, durable, continued_from_earlier_run,
                            chunks.digest);
    case ChunkStep::stopped:
        part.set_aside_built();
        debug_print("Stopped downloading " + filename + ".");
        return Attempt::failed;
    case ChunkStep::short_of_room:
        // As for a stated size: a kept part stays for a run with more room; a new one is empty.
        if (continued_from_earlier_run)
            part.file().keep();
        else
            part.file().discard();
        return give_up(chunks.line);
    case ChunkStep::write_failed:
        part.file().discard();
        remove_partial_record(folder, request.place);
        return give_up(chunks.line.empty() ? "Cannot write " + render(request.path) + ": " + part.file().error()
                                           : chunks.line);
    case ChunkStep::not_tried:
    case ChunkStep::whole: break;
    }

    const TransferEnd end = transfer_body(request, part, folder, client, transfer_progress, retry, limits);
    if (!part.whole())  // a restart that ran out of memory half-way
        return give_up("Cannot write " + render(request.path) + ": not enough memory");
    const TransferResult& transfer = end.transfer;
    const auto set_aside_and_give_up = [&](const std::string& line) {
        part.set_aside(transfer, end.short_of_room || end.overflow);
        return give_up(line);
    };
    if (!part.file().is_open())
        return set_aside_and_give_up("Cannot write " + render(request.path) + ": " + part.file().error());
    switch (transfer.status) {
    case TransferStatus::ok: break;
    case TransferStatus::stopped:
        // Asked for, not a failure: the part stays as a kill would leave it, and no error shows.
        part.set_aside(transfer, end.short_of_room || end.overflow);
        debug_print("Stopped downloading " + filename + ".");
        return Attempt::failed;
    case TransferStatus::connection_failure: return set_aside_and_give_up("Failed to connect to the server.");
    case TransferStatus::sink_failed:
        if (end.overflow)
            return set_aside_and_give_up("Stopped downloading " + filename + ": " + *end.overflow + ".");
        return set_aside_and_give_up(end.short_of_room ? end.short_of_room->text()
                                                       : "Cannot write " + render(request.path) + ": "
                                                             + part.file().error());
    default: return set_aside_and_give_up("Failed to download " + request.url + ": " + transfer.reason);
    }
    if (part.recorded())
        remove_partial_record(folder, request.place);
    return put_in_place(request, part, folder, progress_callback, durable, continued_from_earlier_run);
}

}  // namespace

bool download_entry(const State& state, const InstallFolder& folder, HttpClient& client, std::string_view file,
                    const DocumentEntry& entry, const ProgressCallback& progress_callback,
                    const TransferProgress& transfer_progress, const RetryPolicy& retry, DurableDownloads* durable,
                    const DownloadLimits& limits)
{
    // A part continued from an earlier run that fails its digest is downloaded once more from
    // byte 0; there is never a third attempt.
    for (const bool may_continue_kept : {true, false}) {
        const Attempt attempt = download_once(state, folder, client, file, entry, progress_callback, transfer_progress,
                                              retry, may_continue_kept, durable, limits);
        if (attempt != Attempt::again_from_zero)
            return attempt == Attempt::stored;
    }
    return false;
}

}  // namespace velmora
