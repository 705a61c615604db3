#include "installer/engine/install_run.h"

#include "installer/digest/digest_pool.h"
#include "installer/engine/download.h"
#include "installer/engine/durable_downloads.h"
#include "installer/engine/partial_download.h"
#include "installer/engine/release_record.h"
#include "installer/files/folder_lock.h"
#include "installer/files/install_folder.h"
#include "installer/files/link_sweep.h"
#include "installer/engine/runtime.h"
#include "installer/engine/shortcuts.h"
#include "installer/engine/unpack.h"
#include "installer/engine/verification.h"
#include "installer/base/log.h"

#include <set>
#include <system_error>

namespace velmora {

namespace {

void send(const ProgressCallback& progress_callback, ProgressEvent event)
{
    if (progress_callback)
        progress_callback(event);
}

// Logs a failure that ends the run and reports it once.
void end_with(const ProgressCallback& progress_callback, const std::string& message)
{
    debug_print(message);
    send(progress_callback, Error{message});
}

// Signed releases: the index must hold and must not be older than the last release this
// folder accepted. Unsigned: nothing to check.
bool accept_release(DocumentSource& documents, const InstallFolder& folder,
                    const ProgressCallback& progress_callback, std::int64_t now)
{
    if (const auto failure = documents.open(now)) {
        end_with(progress_callback, failure_message(*failure));
        return false;
    }
    if (!documents.is_signed())
        return true;
    const std::uint64_t release = documents.index()->release;
    const std::uint64_t last = last_accepted_release(folder);
    if (release < last) {
        FetchResult rollback;
        rollback.outcome = FetchOutcome::unsigned_release;
        rollback.reason = "release " + std::to_string(release) + " is older than release " + std::to_string(last)
                          + ", which this folder already holds";
        end_with(progress_callback, failure_message(rollback));
        return false;
    }
    return true;
}

void record_release(const InstallFolder& folder, std::uint64_t release)
{
    if (release < last_accepted_release(folder) || (release == last_accepted_release(folder)
                                                     && has_private_release_record(folder)))
        return;
    if (const auto failure = record_accepted_release(folder, release))
        debug_print("Cannot record release " + std::to_string(release) + " in " + release_record_name + ": " + *failure);
}

constexpr const char* cancelled_line = "The install was cancelled.";

bool names_archive(const std::string& filename)
{
    return filename.ends_with(".zip") || filename.ends_with(".tar.gz");
}

}  // namespace

FinishingSteps default_finishing_steps()
{
    return FinishingSteps{
        [](const State& state, const std::vector<std::string>& files) { unpack_downloads(state, files); },
        [](const State& state) { create_shortcuts(state); },
    };
}

namespace {

void run_steps(const State& started_with, const ProgressCallback& progress_callback, const FinishingSteps& finishing,
               const RunOptions& options)
{
    // A signed release names its updater in the run's own checked "updater.json"; the run and
    // its shortcuts use that name, never one an earlier, separately checked index gave.
    State run_state = started_with;
    const State& state = run_state;
    std::error_code error;
    std::filesystem::create_directories(system_form(state.download_path), error);
    if (error) {
        end_with(progress_callback,
                 "Cannot create the install folder " + render(state.download_path) + ": " + error.message());
        return;
    }
    debug_print("Download path: " + render(state.download_path));
    // Every file the server names is reached through this handle, never by joining text.
    const InstallFolder folder(state.download_path);
    if (folder.open_error()) {
        end_with(progress_callback,
                 "Cannot open the install folder " + render(state.download_path) + ": " + *folder.open_error());
        return;
    }
    // Two installers on one folder would race on the same parts, records and batches. Where
    // the lock cannot be had at all (a file system without locks), the run goes on as before.
    const FolderLock lock(folder);
    if (lock.held_elsewhere()) {
        end_with(progress_callback,
                 "Another installer is already working on " + render(state.download_path) + ". Close it and try again.");
        return;
    }
    if (!lock.held())
        debug_print("Cannot lock the install folder " + render(state.download_path) + ": " + lock.error());

    RetryPolicy retry = options.retry ? *options.retry : default_retry_policy();
    const auto cancelled = [&options] { return options.cancelled && options.cancelled(); };
    if (options.cancelled)
        retry.stop = options.cancelled;
    DocumentSource documents(state.server, retry);
    if (!accept_release(documents, folder, progress_callback, options.now ? options.now() : seconds_now()))
        return;
    const FetchResult manifest_read = documents.fetch("manifest.json");
    if (!manifest_read.ok()) {
        end_with(progress_callback, failure_message(manifest_read));
        return;
    }
    const Document& manifest = manifest_read.document;
    const auto section = manifest_section(state.version);
    if (!section) {
        end_with(progress_callback, "Unsupported OS: " + state.version.version);
        return;
    }
    const std::optional<DocumentFiles> files = section_files(state.version, manifest);
    if (!files) {
        end_with(progress_callback, "The manifest has no \"files\" object for " + *section + ".");
        return;
    }
    // Each key with its entry, taken once in document order.
    std::vector<std::string> files_to_check;
    std::vector<DocumentEntry> entries;
    for (const DocumentEntry entry : *files) {
        files_to_check.emplace_back(entry.key());
        entries.push_back(entry);
    }

    std::vector<std::string> files_to_unpack;
    std::vector<std::string> java_files_to_download;
    std::vector<std::string> files_to_download;
    std::vector<DocumentEntry> download_entries;
    Document java_manifest;

    if (documents.is_signed()) {
        // Every document the run reads is checked against the index before anything else.
        const FetchResult java_read = documents.fetch("java.json");
        if (!java_read.ok()) {
            end_with(progress_callback, failure_message(java_read));
            return;
        }
        const FetchResult updater_read = documents.fetch("updater.json");
        if (!updater_read.ok()) {
            end_with(progress_callback, failure_message(updater_read));
            return;
        }
        record_release(folder, documents.index()->release);
        // The checked document's name, or the profile's default where it names none: never a
        // name taken at start-up from an index this run did not check.
        auto updater = updater_from(state.version, updater_read.document);
        if (!updater)
            updater = default_updater(state.version);
        if (updater != state.updater) {
            run_state.updater = std::move(updater);
            if (options.updater_named && run_state.updater)
                options.updater_named(*run_state.updater);
        }
    }

    if (runtime_needs_fetch(state, documents)) {
        const std::string archive_key = runtime_archive_key(state.version);
        java_files_to_download.push_back(archive_key);
        files_to_unpack.push_back(archive_key);
        FetchResult java_read = documents.fetch("java.json");
        if (!java_read.ok()) {
            end_with(progress_callback, failure_message(java_read));
            return;
        }
        java_manifest = std::move(java_read.document);
    }

    debug_print("Files to check: " + render(files_to_check));
    send(progress_callback, TotalFiles{static_cast<int>(files_to_check.size())});

    std::vector<std::optional<FolderPath>> paths;
    paths.reserve(files_to_check.size());
    for (const std::string& key : files_to_check)
        paths.push_back(server_path(state.version, key));
    // Digests are computed ahead on the other cores; their results are taken here, in order.
    std::optional<DigestPool> digests(std::in_place, folder, paths, options.digest_workers);

    // Where the release's downloads are stored: a kept part of any other place has lost its key.
    std::set<FolderPath> download_places;
    if (!java_files_to_download.empty()) {
        const std::string& key = java_files_to_download.front();
        const auto filename = load_text_from_entry(manifest_entry(state.version, java_manifest, key), "filename");
        if (const auto place = server_path(state.version, filename.value_or(key)))
            download_places.insert(*place);
    }
    for (const DocumentEntry& entry : entries) {
        const auto filename = load_text_from_entry(entry, "filename");
        if (const auto place = filename ? server_path(state.version, *filename) : std::nullopt)
            download_places.insert(*place);
    }

    for (std::size_t index = 0; index < files_to_check.size(); ++index) {
        if (cancelled()) {
            debug_print(cancelled_line);
            return;
        }
        const std::string& key = files_to_check[index];
        const int position = static_cast<int>(index) + 1;
        DigestResult digest = digests->take(index);
        if (!paths[index]) {
            send(progress_callback, Checking{position, key});
            debug_print("Skipping " + key + ": the name leads outside the install folder.");
            send(progress_callback, Error{"Failed to download " + key});
            continue;
        }
        const DocumentEntry entry = entries[index];
        const FileStatus status = validation_sha256(folder, key, paths[index], entry, std::move(digest));
        send(progress_callback, Checking{position, key});
        switch (status) {
        case FileStatus::outdated:
            debug_print(key + " is outdated or corrupted. Will be re-downloaded.");
            break;
        case FileStatus::missing:
            debug_print(key + " is missing. Will be downloaded.");
            break;
        case FileStatus::up_to_date:
            debug_print(key + " is up to date.");
            continue;
        }
        files_to_download.push_back(key);
        download_entries.push_back(entry);
        const auto filename = load_text_from_entry(entry, "filename");
        if (filename && names_archive(*filename) && server_path(state.version, *filename))
            files_to_unpack.push_back(*filename);
    }

    digests.reset();
    // The run is the folder's only writer (see the folder lock): what the parts folder holds for
    // no place the release names is what a key that left it, or a killed run, left behind.
    if (const std::size_t removed = sweep_kept_parts(folder, download_places))
        debug_print("Removed " + std::to_string(removed) + " leftover parts of earlier downloads.");

    if (files_to_download.empty() && java_files_to_download.empty()) {
        debug_print("All files are up to date. No update needed.");
        send(progress_callback, Complete{"All files up to date"});
        return;
    }

    const int total = static_cast<int>(files_to_download.size() + java_files_to_download.size());
    if (progress_callback) {
        progress_callback(TotalDownloads{total});
        debug_print("Total files to download: " + std::to_string(total));
    }
    debug_print("Downloading...");

    // One client for the run's downloads, so files from one host share a connection.
    HttpClient client(state.server.trust, options.limits);
    client.use_system_proxies(state.server.proxies);
    if (options.cancelled)
        client.stop_when(options.cancelled);
    // A new file can give a dangling link of an earlier run a place to lead out through.
    LinkSweep links(folder);
    int download_position = 0;
    // An archive this run failed to download is not unpacked: whatever stands under its name
    // (a file an earlier, interrupted run left) is not what this release checked.
    std::set<std::string> not_downloaded;
    // What the downloads reached before a cancel: only those may be unpacked.
    std::set<std::string> reached;
    {
        // Finished files reach the disk in batches; what the run reports after one waits for
        // its batch, so a file is never reported before it is on the disk.
        DurableDownloads durable(progress_callback, [&links] { links.after_download(); });
        const ProgressCallback& reports = durable.callback();
        const TransferProgress transfer_progress = [&durable, &options](const TransferState& transfer) {
            durable.settle_if_due();
            if (options.transfer_progress)
                options.transfer_progress(transfer);
        };
        for (std::size_t i = 0; i < files_to_download.size() && !cancelled(); ++i) {
            durable.settle_if_due();
            send(reports, Downloading{++download_position, files_to_download[i]});
            if (const auto filename = load_text_from_entry(download_entries[i], "filename"))
                reached.insert(*filename);
            if (!download_entry(state, folder, client, files_to_download[i], download_entries[i], reports,
                                transfer_progress, retry, &durable, options.download_limits)) {
                if (const auto filename = load_text_from_entry(download_entries[i], "filename"))
                    not_downloaded.insert(*filename);
            }
            links.after_download();
        }
        for (const std::string& key : java_files_to_download) {
            if (cancelled())
                break;
            durable.settle_if_due();
            send(reports, Downloading{++download_position, key});
            reached.insert(key);
            if (!download_from_manifest(state, folder, client, key, java_manifest, reports, transfer_progress, retry,
                                        &durable, options.download_limits))
                not_downloaded.insert(key);
            links.after_download();
        }
        durable.settle();
        not_downloaded.insert(durable.failed_names().begin(), durable.failed_names().end());
    }
    std::erase_if(files_to_unpack, [&](const std::string& name) { return not_downloaded.contains(name); });
    if (cancelled()) {
        std::erase_if(files_to_unpack, [&](const std::string& name) { return !reached.contains(name); });
        // An archive that stands downloaded would pass the next run's check without being
        // unpacked: what arrived is unpacked before the run ends.
        if (finishing.unpack && !files_to_unpack.empty())
            finishing.unpack(state, files_to_unpack);
        debug_print(cancelled_line);
        return;
    }

    send(progress_callback, Complete{"Update completed"});
    if (finishing.unpack)
        finishing.unpack(state, files_to_unpack);
    debug_print("Installation complete.");
    if (finishing.shortcuts)
        finishing.shortcuts(state);
}

}  // namespace

void install(const State& state, const ProgressCallback& progress_callback, const FinishingSteps& finishing,
             const RunOptions& options)
{
    // Running out of memory (a huge document, a hostile archive) ends the run like any other
    // failure: with its log line and an `error`, never by unwinding out of the window.
    try {
        run_steps(state, progress_callback, finishing, options);
    } catch (const std::bad_alloc&) {
        end_with(progress_callback, "The install stopped: not enough memory.");
    } catch (const std::exception& failure) {
        end_with(progress_callback, std::string("The install stopped: ") + failure.what());
    }
}

}  // namespace velmora
