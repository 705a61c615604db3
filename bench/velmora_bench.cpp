// The installer's own code paths, one per command, for the benchmark runner (bench/run.py).
//   hash LIST_FILE              digest every file listed (one path a line)
//   digest FILE                 digest one file
//   download URL DIR NAME       one download into DIR/NAME, digest checked as the installer does
//   download-many URL_LIST DIR  every URL into DIR through one client; prints the connections used
//   connect URL COUNT           COUNT fetches of URL, each on a new client; prints ms per connection
//   unpack ARCHIVE DIR          unpack a .tar.gz or .zip into DIR
//   document SHAPE AMOUNT       parse a body made in memory (shapes: bench/document_bodies.h) as
//                               a fetch does; prints its size, outcome, entries and parse time
//   document-tree SHAPE AMOUNT  the same body parsed into an order-keeping JSON tree, to compare
//   chunk FILE MIB              the chunker alone (boundaries, no digest) over the file's first
//                               MIB MiB held in memory; prints MB/s on this one core
//   chunk-index FILE            the file's chunk index as the publisher makes it (chunks, their
//                               digests and the file's, one pass); prints chunks and MB/s
//   idle                        nothing: the baseline of peak memory
#include "bench/document_bodies.h"
#include "installer/archive/archive_extract.h"
#include "installer/chunks/chunk_index.h"
#include "installer/files/file_reader.h"
#include "installer/documents/documents.h"
#include "installer/engine/download.h"
#include "installer/engine/durable_downloads.h"
#include "installer/engine/unpack.h"
#include "installer/engine/verification.h"
#include "installer/server/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace velmora;

std::vector<std::string> lines_of(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

State bench_state(const std::string& dir)
{
    State state;
    state.version = Profile{"posix"};
    state.download_path = dir;
    state.server.trust = TrustStore::from_file(std::getenv("VELMORA_BENCH_CA") ? std::getenv("VELMORA_BENCH_CA") : "");
    return state;
}

Json manifest_of(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& digest = "")
{
    Json files = Json::object();
    for (const auto& [name, url] : entries) {
        files[name] = Json{{"url", url}, {"filename", name}};
        if (!digest.empty())
            files[name]["sha256"] = digest;
    }
    return Json{{"linux", {{"files", files}}}};
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return 2;
    const std::string& command = args[0];

    if (command == "idle")
        return 0;
    if (command == "chunk" && args.size() == 3) {
        // In memory, so that the figure is the chunker's and not the page cache's copy.
        std::string bytes(std::stoull(args[2]) << 20, '\0');
        std::ifstream in(args[1], std::ios::binary);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        double best = 1e9;
        std::size_t chunks = 0;
        for (int round = 0; round < 5; ++round) {
            const auto start = std::chrono::steady_clock::now();
            Chunker chunker(default_chunk_parameters);
            std::string_view rest = bytes;
            chunks = 0;
            while (!rest.empty()) {
                const ChunkCut cut = chunker.feed(rest);
                rest.remove_prefix(cut.consumed);
                chunks += cut.boundary;
            }
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::printf("chunks %zu mb_per_s %.0f\n", chunks, static_cast<double>(bytes.size()) / best / 1e6);
        return 0;
    }
    if (command == "chunk-index" && args.size() == 2) {
        const auto start = std::chrono::steady_clock::now();
        FileReader reader{std::filesystem::path(args[1])};
        const ChunkIndexMade made = make_chunk_index(reader);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!made.error.empty())
            return 1;
        std::printf("chunks %zu mb_per_s %.0f\n", made.index.chunks.size(),
                    static_cast<double>(made.index.file_size) / seconds / 1e6);
        return 0;
    }
    if (command == "hash" && args.size() == 2) {
        std::size_t hashed = 0;
        for (const auto& path : lines_of(args[1]))
            hashed += compute_sha256(path).has_value();
        std::printf("%zu files\n", hashed);
        return 0;
    }
    if (command == "digest" && args.size() == 2) {
        std::printf("%s\n", compute_sha256(args[1]).value_or("None").c_str());
        return 0;
    }
    if (command == "download" && args.size() == 4) {
        const State state = bench_state(args[2]);
        HttpClient client(state.server.trust);
        const char* expected = std::getenv("VELMORA_BENCH_SHA256");
        const bool ok = download_from_manifest(state, client, args[3], manifest_of({{args[3], args[1]}}, expected ? expected : ""), {});
        return ok ? 0 : 1;
    }
    if (command == "download-many" && args.size() == 3) {
        const State state = bench_state(args[2]);
        HttpClient client(state.server.trust);
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& url : lines_of(args[1]))
            entries.emplace_back(url.substr(url.find_last_of('/') + 1), url);
        const Document manifest = manifest_of(entries);
        const InstallFolder folder(state.download_path);
        int failures = 0;
        {
            // As the run stores them: every file on the disk before the command reports it.
            DurableDownloads durable({}, {});
            for (const auto& entry : entries)
                failures += !download_from_manifest(state, folder, client, entry.first, manifest, durable.callback(),
                                                    [&durable](const TransferState&) { durable.settle_if_due(); },
                                                    default_retry_policy(), &durable);
            durable.settle();
            failures += static_cast<int>(durable.failed_names().size());
        }
        std::printf("connections %ld\n", client.connections_opened());
        return failures == 0 ? 0 : 1;
    }
    if (command == "connect" && args.size() == 3) {
        const auto trust = bench_state(".").server.trust;
        const int count = std::stoi(args[2]);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            HttpClient client(trust);
            if (!client.get(args[1], [](std::string_view) { return true; }).ok())
                return 1;
        }
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("ms_per_connection %.3f\n", elapsed.count() / count);
        return 0;
    }
    if ((command == "document" || command == "document-tree") && args.size() == 3) {
        std::optional<std::string> body = bench::document_body(args[1], std::stoul(args[2]));
        if (!body)
            return 2;
        const std::size_t size = body->size();
        const auto start = std::chrono::steady_clock::now();
        if (command == "document-tree") {
            const Json tree = Json::parse(*body, nullptr, false);
            const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
            std::printf("bytes %zu parsed %d parse_ms %.1f\n", size, !tree.is_discarded(), elapsed.count());
            return 0;
        }
        const FetchResult parsed = parse_document(*body);
        body.reset();  // as a fetch drops the body once it is parsed
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        const auto files = parsed.document.files("linux");
        std::printf("bytes %zu parsed %d entries %zu first %s last %s parse_ms %.1f mb_per_s %.0f footprint %zu%s%s\n",
                    size, parsed.ok(), files ? files->size() : 0,
                    files && !files->empty() ? std::string(files->at(0).key()).c_str() : "-",
                    files && !files->empty() ? std::string(files->at(files->size() - 1).key()).c_str() : "-",
                    elapsed.count(), size / 1e3 / std::max(elapsed.count(), 1e-3), parsed.document.footprint(),
                    parsed.reason.empty() ? "" : " reason: ", parsed.reason.c_str());
        return 0;
    }
    if (command == "unpack" && args.size() == 3) {
        const auto failure = archive_kind(args[1]) == ArchiveKind::zip ? extract_zip(args[1], args[2])
                                                                       : extract_tar_gz(args[1], args[2]);
        if (failure)
            std::cerr << failure->text() << "\n";
        return failure ? 1 : 0;
    }
    std::cerr << "unknown command\n";
    return 2;
}
