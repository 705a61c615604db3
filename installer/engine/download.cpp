#include "installer/engine/download.h"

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

// One download; `may_continue_kept` is false for the second, from-zero try after a continued
// file failed its digest, so there is never a third.
bool download_once(const State& state, const InstallFolder& folder, HttpClient& client, std::string_view file,
                   const DocumentEntry& entry, const ProgressCallback& progress_callback,
                   const TransferProgress& transfer_progress, const RetryPolicy& retry, bool may_continue_kept,
                   DurableDownloads* durable, const DownloadLimits& limits)
{
    const std::string key(file);
    const auto url = load_text_from_entry(entry, "url");
    const auto filename = load_text_from_entry(entry, "filename");

    if (!filename)
        return fail(progress_callback, "Cannot download " + key + ": its entry names no \"filename\".", key);
    const auto relative = server_path(state.version, *filename);
    if (!relative)
        return fail(progress_callback,
                    "Refusing to download " + key + ": \"" + *filename + "\" leads outside the install folder.",
                    *filename);
    if (!url)
        return fail(progress_callback, "Cannot download " + *filename + ": its entry names no \"url\".", *filename);
    if (!is_https(*url))
        return fail(progress_callback,
                    "Refusing to download " + *filename + " from " + *url + ": only https addresses are allowed.",
                    *filename);
    // A file of an earlier download still waiting to be put in place at this very place goes
    // there first: this one's temporary file, or its removal, comes after it.
    if (durable)
        durable->clear_way(*relative);

    // The digest of the downloaded bytes themselves: "sha256" where the body is stored under its
    // own key, "download_sha256" (the publisher's digest of what "url" serves) otherwise. A
    // signed release pins every download so: an archive whose bytes nothing pins could carry
    // anything beside the one file its key names.
    const auto expected = load_from_entry(entry, "sha256");
    const auto download_digest = load_text_from_entry(entry, "download_sha256");
    const bool pinned_by_key = *filename == key && expected.has_value();
    if (!state.server.release_keys.empty() && !pinned_by_key && !download_digest)
        return fail(progress_callback,
                    "Refusing to download " + *filename + ": the signed release gives no digest of its bytes.",
                    *filename);
    const StatedSize stated = stated_size(entry);
    if (stated.error)
        return fail(progress_callback, "Refusing to download " + *filename + ": " + *stated.error + ".", *filename);
    const std::optional<std::uint64_t> size = stated.bytes;

    const std::filesystem::path path = folder.native_path(*relative);
    // The body goes into a temporary file in the private folder, where no other name of the
    // release can meet it, with its digest computed as it arrives. An attempt after a break continues that file where it stopped, when the server
    // named a validator for it (so a changed file is never spliced onto the old one's start) and
    // sent it without a content coding; anything else starts again from byte 0 in a fresh file.
    std::optional<AtomicFile> file_slot;
    std::optional<Sha256> digest_slot;
    std::uint64_t kept = 0;
    std::string validator;
    bool resumable = false;
    const auto start_fresh = [&] {
        // The old temporary file goes first: the new one takes the same name.
        file_slot.reset();
        file_slot.emplace(folder, *relative, part_path(*relative));
        digest_slot.emplace();
        kept = 0;
        return file_slot->is_open();
    };

    // A part an earlier run kept is continued when its record names the same address and the
    // same digest; the digest picks up over the kept bytes, read back from the disk.
    std::optional<std::string> pin;
    if (pinned_by_key && expected->is_string())
        pin = expected->get<std::string>();
    else if (download_digest)
        pin = *download_digest;
    const auto continue_kept = [&] {
        if (!may_continue_kept || !pin || read_partial_record(folder, *relative) != PartialRecord{*url, *pin})
            return false;
        // Read back first and closed again: the part is then opened for appending alone, which
        // on Windows shuts every other handle out, this reader's too.
        const FolderPath part = part_path(*relative);
        digest_slot.emplace();
        std::uint64_t read_back = 0;
        {
            FileReader reader(folder, part);
            std::string_view block;
            while (reader.is_open() && reader.read(block) && !block.empty()) {
                digest_slot->update(block);
                read_back += block.size();
            }
        }
        file_slot.reset();
        file_slot.emplace(folder, *relative, part, AtomicFile::ContinueKept{});
        if (!file_slot->is_open() || read_back == 0 || read_back != static_cast<std::uint64_t>(file_slot->kept_size())
            || (size && read_back > *size))
            return false;
        kept = read_back;
        resumable = true;
        return true;
    };
    const bool continued_from_earlier_run = continue_kept();
    if (continued_from_earlier_run)
        debug_print("Continuing " + *filename + " from byte " + std::to_string(kept) + ", kept by an earlier run.");
    else if (!start_fresh())
        return fail(progress_callback, "Cannot write " + render(path) + ": " + file_slot->error(), *filename);
    // The record is written once a body is worth keeping, so small files cost no extra write.
    bool recorded = continued_from_earlier_run;
    bool record_tried = recorded;
    if (!continued_from_earlier_run)
        remove_partial_record(folder, *relative);

    // A stated size is checked against the room before anything is asked of the server.
    if (size && *size > kept) {
        if (const auto lacking = lacking_room(folder, *size - kept, *filename)) {
            // A kept part stays for a run with more room; a new one is empty.
            if (continued_from_earlier_run)
                file_slot->keep();
            else
                file_slot->discard();
            return fail(progress_callback, *lacking, *filename);
        }
    }

    // What the window is told: the bytes so far of the whole, and a retry's countdown.
    std::optional<std::uint64_t> expected_total = size;
    std::optional<std::string> short_of_room;
    // Why a body was stopped for its size: past the stated size, or, with none stated, about to
    // leave less than the reserve free.
    std::optional<std::string> overflow;
    std::uint64_t next_room_look = limits.free_space_look_every;
    RetryPolicy patience = retry;
    if (transfer_progress && !patience.while_waiting) {
        patience.while_waiting = [&] { transfer_progress(TransferState{kept, expected_total, std::nullopt}); };
        patience.counting_down = [&](std::chrono::milliseconds left) {
            transfer_progress(TransferState{kept, expected_total, left});
        };
    }
    ResumeHooks hooks;
    std::uint64_t asked_from = 0;
    // Whether the kept bytes may be continued after `last`; `apply` also takes its validator.
    const auto continuable = [&](const TransferResult& last, bool apply) {
        bool next = resumable;
        if (last.http_status == 200 && asked_from > 0 && !last.restarted) {
            // A whole body announced and broken off before its first byte: what is kept
            // belongs to the file as it was, not to the one now served.
            next = false;
        } else if (last.http_status == 200) {
            // The kept bytes began a whole body: its validator is what a range may name.
            next = !last.validator.empty() && !last.content_coded;
            if (apply)
                validator = last.validator;
        } else if (asked_from == 0 || last.range_refused) {
            // An error page, or a range the server would not continue: nothing kept is the file.
            next = false;
        }
        // Otherwise a range was continued, or answered "later" with nothing delivered: the
        // kept bytes are still the start of the file.
        next = next && kept > 0;
        if (apply)
            resumable = next;
        return next;
    };
    hooks.restart = [&](const TransferResult& last) { return continuable(last, true) || start_fresh(); };
    hooks.continues_from = [&](const TransferResult& last) { return continuable(last, false) ? kept : 0; };
    hooks.range = [&] {
        // What an earlier answer announced says nothing about this one.
        expected_total = size;
        short_of_room.reset();
        asked_from = kept;
        return RangeRequest{kept, validator, start_fresh};
    };
    // Each answer's announced length must fit on the disk before a byte of it is written.
    client.check_length_with([&](std::uint64_t length) {
        // A continued body announces the rest; the whole is what is kept plus that.
        if (size && kept + length > *size) {
            overflow = "the server announced " + std::to_string(kept + length) + " bytes, more than its stated size of "
                       + std::to_string(*size);
            return false;
        }
        expected_total = kept + length;
        short_of_room = lacking_room(folder, length, *filename);
        return !short_of_room;
    });
    // The digest judges the bytes the server holds, so none may be coded on the way; and a
    // size counts those bytes.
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
    const auto room_left = [&](std::uint64_t after) {
        if (size || after < next_room_look)
            return true;
        next_room_look = after + limits.free_space_look_every;
        const auto free = free_space(folder);
        if (!free || *free >= limits.free_space_reserve + limits.free_space_look_every)
            return true;
        overflow = "the file system would have less than " + std::to_string(limits.free_space_reserve / (1024 * 1024))
                   + " MB left free";
        return false;
    };
    const TransferResult transfer = get_resuming(client, *url, [&](std::string_view chunk) {
        if (size && chunk.size() > *size - kept) {
            overflow = "the server sent more than its stated size of " + std::to_string(*size) + " bytes";
            return false;
        }
        if (!room_left(kept + chunk.size()))
            return false;
        digest_slot->update(chunk);
        kept += chunk.size();
        if (pin && !record_tried && kept >= worth_keeping) {
            record_tried = true;  // once: a record that cannot be written is not tried per chunk
            recorded = write_partial_record(folder, *relative, PartialRecord{*url, *pin});
        }
        if (transfer_progress)
            transfer_progress(TransferState{kept, expected_total, std::nullopt});
        return file_slot->write(chunk);
    }, patience, hooks);
    if (!file_slot || !digest_slot)  // a restart that ran out of memory half-way
        return fail(progress_callback, "Cannot write " + render(path) + ": not enough memory", *filename);
    AtomicFile& stored = *file_slot;
    Sha256& digest = *digest_slot;
    // A failed download leaves its part for the next run only when a digest will judge the
    // whole and the record says so; everything else goes.
    const auto set_aside = [&] {
        // The kept bytes are the file's only when the last answer was its body (200) or its
        // continued rest, or a range answered "later" that delivered nothing.
        const bool kept_is_the_file = transfer.http_status == 200 || (asked_from > 0 && !transfer.range_refused);
        if (recorded && stored.is_open() && kept > 0 && kept_is_the_file && transfer.status != TransferStatus::sink_failed
            && !short_of_room && !overflow) {
            stored.keep();
            debug_print("Kept " + std::to_string(kept) + " bytes of " + *filename + " for the next run.");
        } else {
            stored.discard();
            remove_partial_record(folder, *relative);
        }
    };
    const auto give_up = [&](const std::string& line) {
        set_aside();
        return fail(progress_callback, line, *filename);
    };
    if (!stored.is_open())
        return give_up("Cannot write " + render(path) + ": " + stored.error());
    switch (transfer.status) {
    case TransferStatus::ok: break;
    case TransferStatus::stopped:
        // Asked for, not a failure: the part stays as a kill would leave it, and no error shows.
        set_aside();
        debug_print("Stopped downloading " + *filename + ".");
        return false;
    case TransferStatus::connection_failure: return give_up("Failed to connect to the server.");
    case TransferStatus::sink_failed:
        if (overflow)
            return give_up("Stopped downloading " + *filename + ": " + *overflow + ".");
        return give_up(short_of_room ? *short_of_room : "Cannot write " + render(path) + ": " + stored.error());
    default: return give_up("Failed to download " + *url + ": " + transfer.reason);
    }
    if (recorded)
        remove_partial_record(folder, *relative);

    const bool checked = pinned_by_key || download_digest.has_value();
    std::string actual;
    if (checked)
        actual = digest.hex_digest();
    const bool mismatch = (pinned_by_key && !(expected->is_string() && expected->get<std::string>() == actual))
                          || (download_digest && *download_digest != actual);

    if (!mismatch && durable) {
        // Put in place with its batch; its line, and all that follows, go out once it is there.
        durable->committed(std::move(stored), *relative, "Downloaded to " + render(path),
                           "Cannot write " + render(path) + ": ", *filename);
        return true;
    }
    if (!mismatch && !stored.commit())
        return fail(progress_callback, "Cannot write " + render(path) + ": " + stored.error(), *filename);
    debug_print("Downloaded to " + render(path));
    if (mismatch && continued_from_earlier_run) {
        // The kept part may have been torn by a crash, or the file changed since: once more
        // from byte 0, as if nothing had been kept.
        stored.discard();
        debug_print("Checksum mismatch for " + render(path) + " continued from an earlier run; downloading it again.");
        return download_once(state, folder, client, file, entry, progress_callback, transfer_progress, retry, false,
                             durable, limits);
    }
    if (mismatch) {
        // A body that fails its digest never stands in place, and neither does the old file.
        stored.discard();
        folder.remove_file(*relative);
        return fail(progress_callback,
                    "Checksum mismatch for " + render(path) + ": expected "
                        + (!pinned_by_key                ? *download_digest
                           : expected->is_string()       ? expected->get<std::string>()
                                                         : expected->dump())
                        + ", got " + actual
                        + "; the file was removed.",
                    *filename);
    }
    return true;
}

}  // namespace

bool download_entry(const State& state, const InstallFolder& folder, HttpClient& client, std::string_view file,
                    const DocumentEntry& entry, const ProgressCallback& progress_callback,
                    const TransferProgress& transfer_progress, const RetryPolicy& retry, DurableDownloads* durable,
                    const DownloadLimits& limits)
{
    return download_once(state, folder, client, file, entry, progress_callback, transfer_progress, retry, true,
                         durable, limits);
}

}  // namespace velmora
