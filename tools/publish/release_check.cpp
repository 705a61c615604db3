#include "tools/publish/release_check.h"

#include "tools/publish/chunk_check.h"
#include "installer/archive/unpack_archive.h"
#include "installer/digest/sha256.h"
#include "installer/documents/document_source.h"
#include "installer/documents/documents.h"
#include "installer/engine/download.h"
#include "installer/engine/verification.h"
#include "installer/files/atomic_file.h"
#include "installer/files/confined_tree.h"
#include "installer/files/free_space.h"
#include "installer/files/install_folder.h"
#include "installer/base/profile.h"
#include "installer/server/http_client.h"
#include "installer/base/server_path.h"

#include <optional>
#include <system_error>

namespace velmora {
namespace {

/// One download the release asks of a platform's installation.
struct PlannedDownload {
    std::string item;  ///< the key that names it in its document
    std::string url;
    std::string filename;
    FolderPath stored_as;
    std::optional<std::string> digest;  ///< the listed "sha256"
    bool from_manifest = true;
    std::optional<std::string> download_digest;  ///< the listed "download_sha256"
    std::optional<std::uint64_t> size;           ///< the listed "size"
    std::optional<ChunkSource> chunks;           ///< the listed "chunks", when usable
    bool failed = false;
};

std::string describe(const FetchResult& result)
{
    switch (result.outcome) {
    case FetchOutcome::document: return {};
    case FetchOutcome::connection_failure: return "no connection: " + result.reason;
    case FetchOutcome::decode_failure: return "not a JSON document: " + result.reason;
    case FetchOutcome::unsigned_release: return "not as the signed index states: " + result.reason;
    case FetchOutcome::other_failure: break;
    }
    return "cannot be fetched: " + result.reason;
}

std::string json_text(const Json& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

class ReleaseChecker {
public:
    explicit ReleaseChecker(const ReleaseCheckOptions& options)
        : options_(options), client_(options.trust),
          documents_(options.base_url, options.trust, options.release_keys, default_retry_policy())
    {
        if (options_.cancellation != nullptr)
            client_.stop_when(*options_.cancellation);
        // Downloads are checked as an installer fetches them: the server's own bytes, uncoded.
        client_.accept_codings(false);
        base_ = options.base_url;
        while (!base_.empty() && base_.back() == '/')
            base_.pop_back();
    }

    ReleaseCheckResult run()
    {
        if (!signature_holds())
            return std::move(result_);
        const auto manifest = document("manifest.json");
        const auto java = document("java.json");
        const auto updater = document("updater.json");
        if (manifest && java && updater) {
            for (const Profile& profile : {Profile{"posix"}, Profile{"nt"}}) {
                if (!stopping())
                    check_platform(profile, *manifest, *java, *updater);
            }
        }
        return std::move(result_);
    }

private:
    std::optional<Document> document(const std::string& name)
    {
        FetchResult fetched = documents_.fetch(name);
        if (!fetched.ok()) {
            report("", name, describe(fetched));
            return std::nullopt;
        }
        return std::move(fetched.document);
    }

    // With the publisher's key given: the index must verify, must not expire within the
    // horizon, and every document must match it (checked as each is fetched).
    bool signature_holds()
    {
        if (!documents_.is_signed())
            return true;
        const std::int64_t now = options_.now ? options_.now() : seconds_now();
        if (const auto failure = documents_.open(now)) {
            // Named by the document that failed: a root, the timestamp or the index.
            const std::string& url = failure->url;
            report("", url.empty() ? std::string(release_index_name) : url.substr(url.rfind('/') + 1),
                   describe(*failure));
            return false;
        }
        describe_trust(now);
        const ReleaseIndex& index = *documents_.index();
        if (index.expires - now < options_.expiry_horizon.count())
            report("", std::string(release_index_name),
                   "the index expires on " + utc_text(index.expires) + ", within "
                       + std::to_string(options_.expiry_horizon.count() / 86400)
                       + " days: sign the release again before players' installers refuse it");
        return true;
    }

    // The roots, thresholds and expiries the release was taken under, and what falls due.
    void describe_trust(std::int64_t now)
    {
        const RootDocument& root = documents_.root();
        const ReleaseIndex& index = *documents_.index();
        if (root.version == 0) {
            result_.trust.push_back("No root is published: the index is signed by key " + index.key_id
                                    + ", one of the keys given.");
            result_.trust.push_back("The index (release " + std::to_string(index.release) + ") expires on "
                                    + utc_text(index.expires) + ".");
            return;
        }
        const auto counted = [](const Role& role) {
            return std::to_string(role.threshold) + " of " + std::to_string(role.key_ids.size());
        };
        result_.trust.push_back("Root " + std::to_string(root.version) + " (" + root_file_name(root.version)
                                + ") expires on " + utc_text(root.expires) + ": root keys " + counted(root.root)
                                + ", release keys " + counted(root.release) + ", timestamp keys "
                                + counted(root.timestamp) + ".");
        const TimestampDocument& timestamp = *documents_.timestamp();
        result_.trust.push_back("Timestamp " + std::to_string(timestamp.version) + " names release "
                                + std::to_string(timestamp.release) + " and expires on " + utc_text(timestamp.expires)
                                + ".");
        const std::size_t signatures = all_signatures(index).size();
        result_.trust.push_back("The index (release " + std::to_string(index.release) + ") carries "
                                + std::to_string(signatures) + (signatures == 1 ? " signature" : " signatures")
                                + " and expires on " + utc_text(index.expires) + ".");
        if (root.expires - now < options_.expiry_horizon.count())
            report("", root_file_name(root.version),
                   "root " + std::to_string(root.version) + " expires on " + utc_text(root.expires) + ", within "
                       + std::to_string(options_.expiry_horizon.count() / 86400)
                       + " days: publish the next root (velmora-publish root rotate) before then");
        if (timestamp.expires - now < options_.timestamp_horizon.count())
            report("", std::string(timestamp_name),
                   "the timestamp expires on " + utc_text(timestamp.expires)
                       + ": run velmora-publish timestamp before then");
    }

    std::uint64_t digest_bytes(const PlannedDownload&, const TransferResult& transfer) const
    {
        return transfer.ok() && transfer.http_status == 200 ? last_size_ : 0;
    }

    // Once per check, on the first whole download: can the server continue a body broken off
    // (a validator for If-Range, and a 206 from the byte asked)? Installers resume only so.
    void check_ranges(const std::string& url, const TransferResult& whole)
    {
        ranges_checked_ = true;
        const std::string where = "The server at " + url;
        if (whole.validator.empty() || whole.content_coded) {
            result_.warnings.push_back(where + (whole.content_coded ? " sent it with a content coding"
                                                                    : " names no ETag or Last-Modified")
                                       + ": a download broken off starts again from its first byte.");
            return;
        }
        std::uint64_t received = 0;
        const TransferResult rest = client_.get(url, [&](std::string_view chunk) {
            received += chunk.size();
            return true;
        }, RangeRequest{1, whole.validator, [] { return false; }});
        if (!rest.continued || received + 1 != last_size_)
            result_.warnings.push_back(where + " does not continue a download from the byte asked (Range: bytes=1-, answered HTTP "
                                       + std::to_string(rest.http_status)
                                       + "): a download broken off starts again from its first byte.");
    }

    void report(const std::string& platform, const std::string& item, const std::string& problem)
    {
        result_.problems.push_back({platform, item, problem});
    }

    // Once asked to stop, the check stays stopped.
    bool stopping()
    {
        if (!result_.stopped && options_.cancellation != nullptr)
            result_.stopped = options_.cancellation->requested();
        return result_.stopped;
    }

    void tell(const std::string& platform, const std::string& item, std::size_t done, std::size_t total)
    {
        if (options_.progress)
            options_.progress(CheckProgress{platform, item, done, total});
    }

    void check_platform(const Profile& profile, const Document& manifest, const Document& java, const Document& updater)
    {
        const std::string platform = *manifest_section(profile);
        const std::filesystem::path root = options_.work_folder / platform;
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        std::filesystem::create_directories(root, ignored);
        const InstallFolder folder(root);
        if (folder.open_error()) {
            report(platform, root.string(), "scratch folder: " + folder.open_error()->text());
            return;
        }

        std::vector<PlannedDownload> plan;
        plan_runtime(profile, platform, java, plan);
        const auto files = section_files(profile, manifest);
        if (files)
            plan_manifest(profile, platform, *files, plan);
        else
            report(platform, "manifest.json", "no \"files\" object for " + platform);

        std::size_t archives = 0;
        for (const auto& download : plan)
            archives += archive_kind(download.filename) != ArchiveKind::unknown;
        const std::size_t steps = plan.size() + archives;
        std::size_t done = 0;

        for (auto& download : plan) {
            if (stopping())
                return;
            tell(platform, download.item, done++, steps);
            fetch(platform, folder, download);
        }
        unpack(profile, platform, folder, plan, done, steps);
        if (stopping())
            return;
        tell(platform, "", steps, steps);

        check_keys(profile, platform, folder, plan);
        check_runtime(profile, platform, folder, plan);
        check_updater(profile, platform, folder, updater);
    }

    void plan_runtime(const Profile& profile, const std::string& platform, const Document& java,
                      std::vector<PlannedDownload>& plan)
    {
        const std::string key = runtime_archive_key(profile);
        const DocumentEntry entry = manifest_entry(profile, java, key);
        if (!java.version() || !java.version()->is_string())
            report(platform, "java.json", "no \"version\" text");
        if (!entry) {
            report(platform, key, "java.json lists no runtime archive under this key");
            return;
        }
        if (auto download = plan_entry(profile, platform, key, entry)) {
            download->from_manifest = false;
            plan.push_back(std::move(*download));
        }
    }

    void plan_manifest(const Profile& profile, const std::string& platform, const DocumentFiles& files,
                       std::vector<PlannedDownload>& plan)
    {
        for (const DocumentEntry entry : files) {
            const std::string key(entry.key());
            if (!server_path(profile, key)) {
                report(platform, key, "the key leads outside the install folder");
                continue;
            }
            if (auto download = plan_entry(profile, platform, key, entry))
                plan.push_back(std::move(*download));
        }
    }

    std::optional<PlannedDownload> plan_entry(const Profile& profile, const std::string& platform,
                                              const std::string& key, const DocumentEntry& entry)
    {
        const auto url = load_text_from_entry(entry, "url");
        const auto filename = load_text_from_entry(entry, "filename");
        const auto digest = load_text_from_entry(entry, "sha256");
        if (!url || !filename) {
            report(platform, key, "the entry needs \"url\" and \"filename\" texts");
            return std::nullopt;
        }
        if (!digest)
            report(platform, key, "no \"sha256\" text: the file would be downloaded again on every run");
        auto stored_as = server_path(profile, *filename);
        if (!stored_as) {
            report(platform, key, "\"" + *filename + "\" leads outside the install folder");
            return std::nullopt;
        }
        PlannedDownload planned{key, *url, *filename, std::move(*stored_as), digest, true,
                                load_text_from_entry(entry, "download_sha256"), std::nullopt, std::nullopt};
        const StatedSize size = stated_size(entry);
        if (size.error) {
            report(platform, key, *size.error + ": an installer refuses the download");
            return std::nullopt;
        }
        planned.size = size.bytes;
        if (!planned.size)
            result_.warnings.push_back(platform + ": " + key
                                       + ": no \"size\": an installer cannot bound the download before its end");
        const ChunkSourceRead chunks = chunk_source(entry);
        if (!chunks.problem.empty())
            report(platform, key, chunks.problem + ": installers download the file whole");
        else if (chunks.source && archive_kind(*filename) != ArchiveKind::unknown)
            result_.warnings.push_back(platform + ": " + key
                                       + ": \"chunks\" on an archive: installers ignore it and download archives whole");
        else
            planned.chunks = chunks.source;
        if (documents_.is_signed() && !(*filename == key && digest) && !planned.download_digest)
            report(platform, key,
                   "no \"download_sha256\" for " + *filename + ": an installer that trusts release keys refuses it");
        return planned;
    }

    void fetch(const std::string& platform, const InstallFolder& folder, PlannedDownload& download)
    {
        AtomicFile stored(folder, download.stored_as);
        if (!stored.is_open()) {
            download.failed = true;
            report(platform, download.item, "cannot be stored as \"" + download.filename + "\": " + stored.error());
            return;
        }
        Sha256 digest;
        last_size_ = 0;
        // As in the installer: never past the stated size, and with none stated, never into
        // the scratch file system's last reserve.
        std::optional<std::string> overflow;
        const DownloadLimits limits;
        std::uint64_t next_room_look = limits.free_space_look_every;
        const TransferResult transfer = client_.get(download.url, [&](std::string_view chunk) {
            if (download.size && chunk.size() > *download.size - last_size_) {
                overflow = "the server sent more than the stated size of " + std::to_string(*download.size) + " bytes";
                return false;
            }
            if (!download.size && last_size_ + chunk.size() >= next_room_look) {
                next_room_look = last_size_ + chunk.size() + limits.free_space_look_every;
                const auto free = free_space(folder);
                if (free && *free < limits.free_space_reserve + limits.free_space_look_every) {
                    overflow = "the body would leave the scratch folder's file system with less than "
                               + std::to_string(limits.free_space_reserve / (1024 * 1024)) + " MB free";
                    return false;
                }
            }
            digest.update(chunk);
            last_size_ += chunk.size();
            return stored.write(chunk);
        });
        ++result_.downloads;
        if (transfer.status == TransferStatus::stopped) {
            download.failed = true;
            return;  // not a problem of the release; the AtomicFile takes its part file away
        }
        std::string problem;
        if (overflow)
            problem = *overflow;
        else if (!transfer.ok())
            problem = transfer.reason.empty() ? "the download failed" : transfer.reason;
        else if (transfer.http_status < 200 || transfer.http_status > 299)
            problem = "answers HTTP " + std::to_string(transfer.http_status);
        else {
            // The download's own digest, and for the runtime archive (whose key is the download
            // itself) its "sha256" too; a manifest key is checked where it finally stands.
            const std::string actual = digest.hex_digest();
            if (download.size && last_size_ != *download.size)
                problem = "the download is " + std::to_string(last_size_) + " bytes, \"size\" lists "
                          + std::to_string(*download.size);
            else if (download.download_digest && actual != *download.download_digest)
                problem = "SHA-256 of the download is " + actual + ", \"download_sha256\" lists "
                          + *download.download_digest;
            else if (!download.from_manifest && download.digest && download.filename == download.item
                     && actual != *download.digest)
                problem = "SHA-256 of the download is " + actual + ", java.json lists " + *download.digest;
        }
        if (problem.empty() && !ranges_checked_ && digest_bytes(download, transfer) > 1)
            check_ranges(download.url, transfer);
        if (problem.empty() && !stored.commit())
            problem = "cannot be stored: " + stored.error();
        if (!problem.empty()) {
            download.failed = true;
            report(platform, download.item, download.url + ": " + problem);
            return;
        }
        if (download.chunks)
            check_chunks(platform, folder, download);
    }

    // A file with chunk data: its index and every chunk against the file as served; and, once
    // per check, whether the server answers a chunk's range with that chunk.
    void check_chunks(const std::string& platform, const InstallFolder& folder, const PlannedDownload& download)
    {
        ChunkDataFindings found = check_chunk_data(client_, *download.chunks, folder, download.stored_as,
                                                   download.size, download.digest);
        for (const auto& problem : found.problems)
            report(platform, download.item, problem);
        for (const auto& warning : found.warnings)
            result_.warnings.push_back(platform + ": " + download.item + ": " + warning);
        if (found.index && !chunk_ranges_checked_) {
            chunk_ranges_checked_ = true;
            if (auto warning = ranges_warning(client_, download.url, *found.index))
                result_.warnings.push_back(std::move(*warning));
        }
    }

    void unpack(const Profile& profile, const std::string& platform, const InstallFolder& folder,
                std::vector<PlannedDownload>& plan, std::size_t& done, std::size_t steps)
    {
        ConfinedTree tree(folder);
        for (auto& download : plan) {
            const ArchiveKind kind = archive_kind(download.filename);
            if (kind == ArchiveKind::unknown)
                continue;
            if (stopping())
                return;
            tell(platform, download.filename, done++, steps);
            if (download.failed)
                continue;
            if (const auto failure = unpack_archive(folder, tree, download.stored_as, kind, profile)) {
                download.failed = true;
                report(platform, download.item, download.filename + " does not unpack: " + failure->text());
            }
        }
        // The installer deletes every archive once all are unpacked.
        for (const auto& download : plan) {
            if (archive_kind(download.filename) != ArchiveKind::unknown)
                folder.remove_file(download.stored_as);
        }
    }

    void check_keys(const Profile& profile, const std::string& platform, const InstallFolder& folder,
                    const std::vector<PlannedDownload>& plan)
    {
        for (const auto& download : plan) {
            if (!download.from_manifest || download.failed || !download.digest)
                continue;  // already reported, or nothing to compare
            const std::string& key = download.item;
            const std::string& expected = *download.digest;
            const DigestResult found = hash_file(folder, *server_path(profile, key));
            const bool from_archive = archive_kind(download.filename) != ArchiveKind::unknown;
            if (found.outcome == DigestResult::Outcome::missing)
                report(platform, key,
                       from_archive && download.filename != key
                           ? download.filename + " does not yield it"
                           : "not in the installation (an archive listed under its own name is deleted "
                             "after unpacking)");
            else if (found.outcome == DigestResult::Outcome::unreadable)
                report(platform, key, "cannot be read after the install: " + found.reason);
            else if (found.digest != expected)
                report(platform, key, "SHA-256 is " + found.digest + ", the manifest lists " + expected);
        }
    }

    void check_runtime(const Profile& profile, const std::string& platform, const InstallFolder& folder,
                       const std::vector<PlannedDownload>& plan)
    {
        const std::string key = runtime_archive_key(profile);
        // The runtime archive, when java.json lists one, is planned first.
        if (plan.empty() || plan.front().from_manifest || plan.front().failed)
            return;
        FolderPath program;
        for (const auto& part : runtime_location(profile, {}))
            program.push_back(part.string());
        std::string error;
        if (folder.kind_of(program, error) != InstallFolder::Kind::file)
            report(platform, key, "does not yield the runtime's " + joined(program));
    }

    void check_updater(const Profile& profile, const std::string& platform, const InstallFolder& folder,
                       const Document& updater)
    {
        const std::string section = updater_section(profile);
        const std::optional<Json> found = updater.run(section);
        if (!found) {
            report(platform, "updater.json", "no \"run\" for " + section);
            return;
        }
        const Json& run = *found;
        const auto path = run.is_string() ? server_path(profile, run.get<std::string>()) : std::nullopt;
        if (!path) {
            report(platform, "updater.json", "\"run\" " + json_text(run) + " is not a path inside the install folder");
            return;
        }
        std::string error;
        if (folder.kind_of(*path, error) != InstallFolder::Kind::file)
            report(platform, json_text(run), "the updater is not a file that the release installs");
    }

    const ReleaseCheckOptions& options_;
    HttpClient client_;
    DocumentSource documents_;
    bool ranges_checked_ = false;
    bool chunk_ranges_checked_ = false;
    std::uint64_t last_size_ = 0;
    std::string base_;
    ReleaseCheckResult result_;
};

}  // namespace

ReleaseCheckResult check_release(const ReleaseCheckOptions& options)
{
    return ReleaseChecker(options).run();
}

}  // namespace velmora
