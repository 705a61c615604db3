#include "installer/engine/install_run.h"

#include "installer/digest/digest_pool.h"
#include "installer/engine/download.h"
#include "installer/engine/durable_downloads.h"
#include "installer/engine/installer_copy.h"
#include "installer/engine/partial_download.h"
#include "installer/engine/release_plan.h"
#include "installer/engine/release_record.h"
#include "installer/engine/runtime.h"
#include "installer/engine/run_record.h"
#include "installer/engine/stale_files.h"
#include "installer/engine/shortcuts.h"
#include "installer/engine/uninstall_registration.h"
#include "installer/engine/unpack.h"
#include "installer/engine/verification.h"
#include "installer/files/folder_lock.h"
#include "installer/files/install_folder.h"
#include "installer/files/link_sweep.h"
#include "installer/base/log.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

namespace velmora {

namespace {

void send(const ProgressCallback& progress_callback, ProgressEvent event)
{
    if (progress_callback)
        progress_callback(event);
}

constexpr const char* cancelled_line = "The install was cancelled.";

// Logs a failure that ends the run and reports it once. A failure the player's stop caused (a
// fetch cut short by it) is not the release's: the run then ends as cancelled, with no event.
RunEnd end_with(const ProgressCallback& progress_callback, const std::string& message, RunEnd end,
                const Cancellation* cancellation = nullptr)
{
    if (cancellation != nullptr && cancellation->requested()) {
        debug_print(cancelled_line);
        return RunEnd::cancelled;
    }
    debug_print(message);
    send(progress_callback, Error{message});
    return end;
}

// A document that could not be had: the server's fault, or the release's.
RunEnd end_of(const FetchResult& failure)
{
    switch (failure.outcome) {
    case FetchOutcome::connection_failure:
    case FetchOutcome::other_failure: return RunEnd::unreachable;
    case FetchOutcome::decode_failure:
    case FetchOutcome::unsigned_release: return RunEnd::refused;
    case FetchOutcome::document: break;
    }
    return RunEnd::stopped;
}

// Refuses `what` as older than what the folder already holds.
RunEnd refuse_rollback(const ProgressCallback& progress_callback, const std::string& what, std::uint64_t number,
                       std::uint64_t last)
{
    FetchResult rollback;
    rollback.outcome = FetchOutcome::unsigned_release;
    rollback.reason = what + " " + std::to_string(number) + " is older than " + what + " " + std::to_string(last)
                      + ", which this folder already holds";
    return end_with(progress_callback, failure_message(rollback), RunEnd::refused);
}

// Signed releases: the roots are followed from the newest this folder accepted, and the index
// (with its timestamp, where roots are published) must hold and must not be older than what
// the folder accepted. Unsigned: nothing to check.
// How the run ends when the release is not accepted; none when it is.
std::optional<RunEnd> accept_release(DocumentSource& documents, const InstallFolder& folder,
                                     const ProgressCallback& progress_callback, std::int64_t now,
                                     const Cancellation* cancellation)
{
    const std::optional<RootDocument> kept_root = documents.is_signed() ? accepted_root(folder) : std::nullopt;
    const auto failure = documents.open(now, kept_root);
    // A root the walk took is kept even when the release is then refused: the next run starts
    // from it, and a chain longer than one run's steps is followed to its end.
    if (documents.is_signed() && documents.root().version > (kept_root ? kept_root->version : 0)) {
        if (const auto unkept = record_accepted_root(folder, documents.root()))
            debug_print("Cannot record root " + std::to_string(documents.root().version) + " in " + root_record_name
                        + ": " + unkept->text());
    }
    if (failure)
        return end_with(progress_callback, failure_message(*failure), end_of(*failure), cancellation);
    if (!documents.is_signed())
        return std::nullopt;
    if (const auto& timestamp = documents.timestamp()) {
        if (const std::uint64_t last = last_accepted_timestamp(folder); timestamp->version < last)
            return refuse_rollback(progress_callback, "timestamp", timestamp->version, last);
    }
    const std::uint64_t release = documents.index()->release;
    if (const std::uint64_t last = last_accepted_release(folder); release < last)
        return refuse_rollback(progress_callback, "release", release, last);
    return std::nullopt;
}

void record_release(const InstallFolder& folder, std::uint64_t release)
{
    if (release < last_accepted_release(folder) || (release == last_accepted_release(folder)
                                                     && has_private_release_record(folder)))
        return;
    if (const auto failure = record_accepted_release(folder, release))
        debug_print("Cannot record release " + std::to_string(release) + " in " + release_record_name + ": "
                    + failure->text());
}

void record_timestamp(const InstallFolder& folder, const std::optional<TimestampDocument>& timestamp)
{
    if (!timestamp || timestamp->version <= last_accepted_timestamp(folder))
        return;
    if (const auto failure = record_accepted_timestamp(folder, timestamp->version))
        debug_print("Cannot record timestamp " + std::to_string(timestamp->version) + " in " + timestamp_record_name
                    + ": " + failure->text());
}

bool names_archive(const std::string& filename)
{
    return filename.ends_with(".zip") || filename.ends_with(".tar.gz");
}

// The manifest's digest as the record keeps it; none for an entry that gives no digest.
std::optional<std::string> listed_digest(const DocumentEntry& entry)
{
    auto digest = load_text_from_entry(entry, "sha256");
    if (!digest)
        return std::nullopt;
    std::transform(digest->begin(), digest->end(), digest->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (digest->size() != 64 || digest->find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return digest;
}

}  // namespace

FinishingSteps default_finishing_steps()
{
    return FinishingSteps{
        [](const State& state, const std::vector<std::string>& files, const Cancellation* cancellation) {
            return unpack_downloads(state, files, cancellation);
        },
        [](const State& state) { return create_shortcuts(state); },
    };
}

namespace {

/// One install run, told step by step. A step that ends the run (a failure it has reported,
/// or the player's stop) returns false, and ended() then says how.
class Run {
public:
    Run(const State& started_with, const ProgressCallback& progress, const FinishingSteps& finishing,
        const RunOptions& options);

    /// Makes, opens and locks the install folder.
    bool open_folder();
    /// Accepts the release and reads its documents: the manifest's section, and where the
    /// release is signed or the runtime is fetched, "java.json" and "updater.json".
    bool read_release();
    /// Checks every listed file against its digest and plans what to download and unpack.
    bool check_files();
    /// Removes the kept parts of downloads whose place the release no longer names.
    void sweep_leftover_parts() const;
    bool up_to_date() const { return plan_.downloads.empty(); }
    void report_up_to_date() const;
    /// Downloads what the check planned, until done or stopped.
    void download();
    bool stopped() const { return options_.cancellation != nullptr && options_.cancellation->requested(); }
    /// After a stop: unpacks the archives that arrived, so none stands unpacked.
    void end_stopped();
    /// Reports the update, unpacks and makes the shortcuts.
    void finish();
    /// After a run that went through: keeps a copy of the installer in the folder, for removal.
    void keep_installer() const;
    /// At the end of a run that reached the check: after a run that went through, removes the
    /// files an earlier release had and this one has not; then writes the install record.
    void keep_record();
    /// How a step that returned false ended the run.
    RunEnd ended() const { return ended_; }

private:
    /// Ends the run with a failure it reports (see end_with); always false.
    bool end(const std::string& message, RunEnd how, bool stop_may_cause_it = false);
    bool read_signed_documents();
    bool read_runtime_document();
    void plan_download(const ListedFile& file);
    std::set<FolderPath> download_places() const;
    void note_listed(const ListedFile& file, FileStatus status);
    void note_downloaded(const PlannedDownload& planned);
    void note_unpacked(std::vector<UnpackedArchive> unpacked);

    /// The state the run started with, but for the updater its own checked documents name.
    State state_;
    const ProgressCallback& progress_;
    const FinishingSteps& finishing_;
    const RunOptions& options_;
    RetryPolicy retry_;
    std::optional<InstallFolder> folder_;
    std::optional<FolderLock> lock_;
    std::optional<DocumentSource> documents_;
    Document manifest_;
    ReleasePlan plan_;
    /// What the downloads reached before a stop: only those may be unpacked.
    std::set<std::string> reached_;
    /// What earlier runs recorded, read once the folder is locked.
    RecordRead previous_;
    /// What this run wrote, for the record.
    RunFacts facts_;
    RunEnd ended_ = RunEnd::stopped;
};

bool Run::end(const std::string& message, RunEnd how, bool stop_may_cause_it)
{
    ended_ = end_with(progress_, message, how, stop_may_cause_it ? options_.cancellation : nullptr);
    return false;
}

Run::Run(const State& started_with, const ProgressCallback& progress, const FinishingSteps& finishing,
         const RunOptions& options)
    : state_(started_with), progress_(progress), finishing_(finishing), options_(options),
      retry_(options.retry ? *options.retry : default_retry_policy())
{
    retry_.cancellation = options_.cancellation;
}

bool Run::open_folder()
{
    std::error_code error;
    std::filesystem::create_directories(system_form(state_.download_path), error);
    if (error)
        return end("Cannot create the install folder " + render(state_.download_path) + ": " + error.message(),
                   RunEnd::folder_unusable);
    debug_print("Download path: " + render(state_.download_path));
    // Every file the server names is reached through this handle, never by joining text.
    folder_.emplace(state_.download_path);
    if (folder_->open_error())
        return end("Cannot open the install folder " + render(state_.download_path) + ": "
                       + folder_->open_error()->text(),
                   RunEnd::folder_unusable);
    // Two installers on one folder would race on the same parts, records and batches. Where
    // the lock cannot be had at all (a file system without locks), the run goes on as before.
    lock_.emplace(*folder_);
    if (lock_->held_elsewhere())
        return end("Another installer is already working on " + render(state_.download_path)
                       + ". Close it and try again.",
                   RunEnd::folder_unusable);
    if (!lock_->held())
        debug_print("Cannot lock the install folder " + render(state_.download_path) + ": " + lock_->error());
    previous_ = read_install_record(*folder_, state_.version);
    if (previous_.found == RecordRead::Found::damaged)
        debug_print("Ignoring the install record of earlier runs: it cannot be read.");
    return true;
}

bool Run::read_release()
{
    documents_.emplace(state_.server, retry_);
    if (const auto refused = accept_release(*documents_, *folder_, progress_,
                                            options_.now ? options_.now() : seconds_now(), options_.cancellation)) {
        ended_ = *refused;
        return false;
    }
    FetchResult manifest_read = documents_->fetch("manifest.json");
    if (!manifest_read.ok())
        return end(failure_message(manifest_read), end_of(manifest_read), true);
    manifest_ = std::move(manifest_read.document);
    const auto section = manifest_section(state_.version);
    if (!section)
        return end("Unsupported OS: " + state_.version.version, RunEnd::stopped);
    const std::optional<DocumentFiles> files = section_files(state_.version, manifest_);
    if (!files)
        return end("The manifest has no \"files\" object for " + *section + ".", RunEnd::refused);
    // Each key with its entry, taken once in document order.
    for (const DocumentEntry entry : *files)
        plan_.listed.push_back(ListedFile{std::string(entry.key()), entry, server_path(state_.version, entry.key())});
    // Every document the run reads is checked against a signed index before anything else.
    if (documents_->is_signed() && !read_signed_documents())
        return false;
    return !runtime_needs_fetch(state_, *documents_) || read_runtime_document();
}

bool Run::read_signed_documents()
{
    const FetchResult java_read = documents_->fetch("java.json");
    if (!java_read.ok())
        return end(failure_message(java_read), end_of(java_read), true);
    const FetchResult updater_read = documents_->fetch("updater.json");
    if (!updater_read.ok())
        return end(failure_message(updater_read), end_of(updater_read), true);
    record_release(*folder_, documents_->index()->release);
    record_timestamp(*folder_, documents_->timestamp());
    // The checked document's name, or the profile's default where it names none: never a
    // name taken at start-up from an index this run did not check.
    auto updater = updater_from(state_.version, updater_read.document);
    if (!updater)
        updater = default_updater(state_.version);
    if (updater != state_.updater) {
        state_.updater = std::move(updater);
        if (options_.updater_named && state_.updater)
            options_.updater_named(*state_.updater);
    }
    return true;
}

bool Run::read_runtime_document()
{
    const std::string archive_key = runtime_archive_key(state_.version);
    plan_.runtime_archive = archive_key;
    plan_.to_unpack.push_back(archive_key);
    FetchResult java_read = documents_->fetch("java.json");
    if (!java_read.ok())
        return end(failure_message(java_read), end_of(java_read), true);
    plan_.java_manifest = std::move(java_read.document);
    return true;
}

bool Run::check_files()
{
    std::vector<std::string> keys;
    std::vector<std::optional<FolderPath>> places;
    for (const ListedFile& file : plan_.listed) {
        keys.push_back(file.key);
        places.push_back(file.place);
    }
    debug_print("Files to check: " + render(keys));
    send(progress_, TotalFiles{static_cast<int>(keys.size())});
    // Digests are computed ahead on the other cores; their results are taken here, in order.
    DigestPool digests(*folder_, std::move(places), options_.digest_workers);
    for (std::size_t index = 0; index < plan_.listed.size(); ++index) {
        if (stopped()) {
            debug_print(cancelled_line);
            ended_ = RunEnd::cancelled;
            return false;
        }
        const ListedFile& file = plan_.listed[index];
        const int position = static_cast<int>(index) + 1;
        DigestResult digest = digests.take(index);
        if (!file.place) {
            send(progress_, Checking{position, file.key});
            debug_print("Skipping " + file.key + ": the name leads outside the install folder.");
            send(progress_, Error{"Failed to download " + file.key});
            facts_.failed = true;
            continue;
        }
        const FileStatus status = validation_sha256(*folder_, file.key, file.place, file.entry, std::move(digest));
        note_listed(file, status);
        send(progress_, Checking{position, file.key});
        switch (status) {
        case FileStatus::outdated: debug_print(file.key + " is outdated or corrupted. Will be re-downloaded."); break;
        case FileStatus::missing: debug_print(file.key + " is missing. Will be downloaded."); break;
        case FileStatus::up_to_date: debug_print(file.key + " is up to date."); continue;
        }
        plan_download(file);
    }
    if (plan_.runtime_archive)
        plan_.downloads.push_back(PlannedDownload{*plan_.runtime_archive, *plan_.runtime_archive, {}, true});
    return true;
}

void Run::note_listed(const ListedFile& file, FileStatus status)
{
    facts_.listed.insert(*file.place);
    if (status != FileStatus::up_to_date)
        return;
    if (const auto digest = listed_digest(file.entry))
        facts_.installed[*file.place] = *digest;
}

void Run::note_downloaded(const PlannedDownload& planned)
{
    if (planned.runtime)
        return;
    const auto place = server_path(state_.version, planned.key);
    const auto digest = listed_digest(planned.entry);
    if (place && digest)
        facts_.installed[*place] = *digest;
}

void Run::note_unpacked(std::vector<UnpackedArchive> unpacked)
{
    for (UnpackedArchive& archive : unpacked) {
        if (archive.failed)
            facts_.failed = true;
        // Named in the record as the path rules read it, so that the record reads back.
        if (const auto place = server_path(state_.version, archive.archive))
            archive.archive = joined(*place);
        else
            archive.files.clear();
        facts_.unpacked.push_back(std::move(archive));
    }
}

void Run::plan_download(const ListedFile& file)
{
    const auto filename = load_text_from_entry(file.entry, "filename");
    plan_.downloads.push_back(PlannedDownload{file.key, filename, file.entry, false});
    if (filename && names_archive(*filename) && server_path(state_.version, *filename))
        plan_.to_unpack.push_back(*filename);
}

std::set<FolderPath> Run::download_places() const
{
    std::set<FolderPath> places;
    if (plan_.runtime_archive) {
        const std::string& key = *plan_.runtime_archive;
        const auto filename =
            load_text_from_entry(manifest_entry(state_.version, plan_.java_manifest, key), "filename");
        if (const auto place = server_path(state_.version, filename.value_or(key)))
            places.insert(*place);
    }
    for (const ListedFile& file : plan_.listed) {
        const auto filename = load_text_from_entry(file.entry, "filename");
        if (const auto place = filename ? server_path(state_.version, *filename) : std::nullopt)
            places.insert(*place);
    }
    return places;
}

void Run::sweep_leftover_parts() const
{
    // The run is the folder's only writer (see the folder lock): what the parts folder holds for
    // no place the release names is what a key that left it, or a killed run, left behind.
    if (const std::size_t removed = sweep_kept_parts(*folder_, download_places()))
        debug_print("Removed " + std::to_string(removed) + " leftover parts of earlier downloads.");
}

void Run::report_up_to_date() const
{
    debug_print("All files are up to date. No update needed.");
    send(progress_, Complete{"All files up to date"});
}

void Run::download()
{
    if (progress_) {
        progress_(TotalDownloads{static_cast<int>(plan_.downloads.size())});
        debug_print("Total files to download: " + std::to_string(plan_.downloads.size()));
    }
    debug_print("Downloading...");
    // One client for the run's downloads, so files from one host share a connection.
    HttpClient client(state_.server.trust, options_.limits);
    client.use_system_proxies(state_.server.proxies);
    if (options_.cancellation != nullptr)
        client.stop_when(*options_.cancellation);
    // A new file can give a dangling link of an earlier run a place to lead out through.
    LinkSweep links(*folder_);
    // An archive this run failed to download is not unpacked: whatever stands under its name
    // (a file an earlier, interrupted run left) is not what this release checked.
    std::set<std::string> not_downloaded;
    {
        // Finished files reach the disk in batches; what the run reports after one waits for
        // its batch, so a file is never reported before it is on the disk.
        DurableDownloads durable(progress_, [&links] { links.after_download(); });
        const ProgressCallback& reports = durable.callback();
        const TransferProgress transfer_progress = [&durable, this](const TransferState& transfer) {
            durable.settle_if_due();
            if (options_.transfer_progress)
                options_.transfer_progress(transfer);
        };
        int position = 0;
        for (const PlannedDownload& planned : plan_.downloads) {
            if (stopped())
                break;
            durable.settle_if_due();
            send(reports, Downloading{++position, planned.key});
            if (planned.stored_as)
                reached_.insert(*planned.stored_as);
            const DocumentEntry entry =
                planned.runtime ? manifest_entry(state_.version, plan_.java_manifest, planned.key) : planned.entry;
            if (!download_entry(state_, *folder_, client, planned.key, entry, reports, transfer_progress, retry_,
                                &durable, options_.download_limits)) {
                facts_.failed = true;
                if (planned.stored_as)
                    not_downloaded.insert(*planned.stored_as);
            }
            links.after_download();
        }
        durable.settle();
        not_downloaded.insert(durable.failed_names().begin(), durable.failed_names().end());
    }
    if (!not_downloaded.empty())
        facts_.failed = true;
    for (const PlannedDownload& planned : plan_.downloads) {
        // Only what this run put in place: a stop leaves the rest unreached.
        if (planned.stored_as && reached_.contains(*planned.stored_as) && !not_downloaded.contains(*planned.stored_as))
            note_downloaded(planned);
    }
    std::erase_if(plan_.to_unpack, [&](const std::string& name) { return not_downloaded.contains(name); });
}

void Run::end_stopped()
{
    std::erase_if(plan_.to_unpack, [&](const std::string& name) { return !reached_.contains(name); });
    // An archive that stands downloaded would pass the next run's check without being
    // unpacked: what arrived is unpacked whole before the run ends, the stop already taken.
    if (finishing_.unpack && !plan_.to_unpack.empty())
        note_unpacked(finishing_.unpack(state_, plan_.to_unpack, nullptr));
    debug_print(cancelled_line);
    facts_.failed = true;
}

void Run::finish()
{
    send(progress_, Complete{"Update completed"});
    if (finishing_.unpack)
        note_unpacked(finishing_.unpack(state_, plan_.to_unpack, options_.cancellation));
    if (stopped()) {
        // Stopped while unpacking: what was not unpacked is gone, for the next run to fetch.
        debug_print(cancelled_line);
        return;
    }
    debug_print("Installation complete.");
    // Before the shortcuts: the menu entry's removal action names the copy.
    keep_installer();
    if (finishing_.shortcuts)
        facts_.outside = finishing_.shortcuts(state_);
}

void Run::keep_installer() const
{
    if (!state_.installer_program || facts_.failed)
        return;
    if (const auto failure = keep_installer_copy(*folder_, state_.version, *state_.installer_program))
        debug_print("Cannot keep a copy of the installer in " + render(state_.download_path) + ": " + failure->text());
}

void Run::keep_record()
{
    // An archive is removed once unpacked: its name is no file the folder keeps.
    for (const std::string& archive : plan_.to_unpack) {
        if (const auto place = server_path(state_.version, archive))
            facts_.installed.erase(*place);
    }
    if (plan_.runtime_archive) {
        const std::filesystem::path java = runtime_location(state_.version, {}).relative_path();
        if (!java.empty())
            facts_.runtime_folder = FolderPath{java.begin()->string()};
    }
    // Only a run that went through may take away what the release dropped: after a failure the
    // old file may still be what the launcher needs.
    const std::vector<FolderPath> dropped = dropped_files(previous_.record, facts_);
    if (!facts_.failed)
        remove_dropped_files(*folder_, previous_.record, dropped, facts_.listed);
    InstallRecord next = next_record(*folder_, previous_.record, facts_, dropped);
    // Windows lists the install for removal once a run went through and the folder keeps the copy.
    if (!facts_.failed && state_.version.is_nt()) {
        if (const auto failure = register_for_removal(state_, *folder_, next))
            debug_print("Cannot list the launcher among the installed programs: " + failure->text());
        else
            next.outside.insert(OutsideEntry::uninstall_entry);
    }
    if (const auto failure = write_install_record(*folder_, next))
        debug_print("Cannot write the install record: " + failure->text());
}

// The run as the player sees it: the folder, the release, the check, the downloads, the end.
RunEnd run_steps(const State& started_with, const ProgressCallback& progress_callback, const FinishingSteps& finishing,
                 const RunOptions& options)
{
    Run run(started_with, progress_callback, finishing, options);
    if (!run.open_folder() || !run.read_release() || !run.check_files())
        return run.ended();
    run.sweep_leftover_parts();
    if (run.up_to_date()) {
        run.report_up_to_date();
        run.keep_installer();
        run.keep_record();
        return RunEnd::up_to_date;
    }
    run.download();
    if (run.stopped()) {
        run.end_stopped();
        run.keep_record();
        return RunEnd::cancelled;
    }
    run.finish();
    run.keep_record();
    return run.stopped() ? RunEnd::cancelled : RunEnd::installed;
}

}  // namespace

RunEnd install(const State& state, const ProgressCallback& progress_callback, const FinishingSteps& finishing,
               const RunOptions& options)
{
    // Running out of memory (a huge document, a hostile archive) ends the run like any other
    // failure: with its log line and an `error`, never by unwinding out of the window.
    try {
        return run_steps(state, progress_callback, finishing, options);
    } catch (const std::bad_alloc&) {
        return end_with(progress_callback, "The install stopped: not enough memory.", RunEnd::stopped);
    } catch (const std::exception& failure) {
        return end_with(progress_callback, std::string("The install stopped: ") + failure.what(), RunEnd::stopped);
    }
}

}  // namespace velmora
