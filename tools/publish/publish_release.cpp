// The release publisher: turns a release folder into the three documents the installer reads.
//
// Layout of the release folder (every path below it is served as it stands):
//   linux/…, windows/…       the launcher's files per platform; a ".zip" or ".tar.gz" there is
//                            an archive, listed under the first file it yields
//   runtime/jdk21-linux-amd64.tar.gz, runtime/jdk21-windows-amd64.zip   the Java runtimes
//   runtime/version.txt      the first line the runtime prints for "-version"
// and what it writes there besides the documents:
//   chunks/linux/….chunks, chunks/windows/….chunks   the chunk index of each plain file of
//                            at least chunked_file_size bytes, named by its entry's "chunks"
//
// Usage: velmora-publish RELEASE_DIR BASE_URL LINUX_UPDATER WINDOWS_UPDATER
// writes RELEASE_DIR/{manifest,java,updater}.json with BASE_URL in front of every file's path;
// velmora-publish check BASE_URL [--ca-file PEM] [--key PUBLIC_KEY] checks a release that a server
// publishes; keygen makes a signing key pair, sign writes the release's signed index, root
// writes the publisher's next root and timestamp the short-lived statement of the current index.
#include "installer/chunks/chunk_index.h"
#include "installer/digest/sha256.h"
#include "installer/files/file_reader.h"
#include "installer/engine/verification.h"
#include "tools/publish/release_check_cli.h"
#include "tools/publish/release_signing_cli.h"
#include "tools/publish/trust_signing_cli.h"

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Plain files from this size on get a chunk index, so that an installer whose copy differs
// fetches only the chunks that changed. Below it a whole download costs about what the index
// and a few range requests would (32 chunks at the average size), so it is left whole.
constexpr std::uintmax_t chunked_file_size = 1024 * 1024;

// Chunk indexes live apart from the platforms' files, so that publishing again never lists
// an index as a file of the release.
const fs::path chunks_folder = "chunks";

bool is_archive(const std::string& name)
{
    return name.ends_with(".zip") || name.ends_with(".tar.gz");
}

std::string url_path(const std::string& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xf]);
        }
    }
    return out;
}

std::string digest_of(const fs::path& file)
{
    auto digest = velmora::compute_sha256(file);
    if (!digest)
        throw std::runtime_error("cannot read " + file.string());
    return *digest;
}

// The first regular file an archive yields (by name), with its digest: the key the installer checks.
std::pair<std::string, std::string> first_yielded_file(const fs::path& archive_path)
{
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        throw std::runtime_error("cannot open " + archive_path.string());
    std::optional<std::pair<std::string, std::string>> best;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr)
            continue;
        std::string name = archive_entry_pathname(entry);
        while (name.rfind("./", 0) == 0)
            name.erase(0, 2);
        velmora::Sha256 digest;
        const void* data = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while (archive_read_data_block(reader.get(), &data, &size, &offset) == ARCHIVE_OK)
            digest.update(std::string_view(static_cast<const char*>(data), size));
        if (!best || name < best->first)
            best = std::make_pair(name, digest.hex_digest());
    }
    if (!best)
        throw std::runtime_error(archive_path.string() + " holds no file");
    return *best;
}

// Writes the chunk index of a plain file beside the release's documents and gives the entry's
// "chunks" member for it, with the file's digest taken in the same pass.
std::pair<Json, std::string> chunk_file(const fs::path& release, const fs::path& file, const std::string& served_as,
                                        const std::string& base_url)
{
    velmora::FileReader reader(file);
    const velmora::ChunkIndexMade made = velmora::make_chunk_index(reader);
    if (!made.error.empty())
        throw std::runtime_error("cannot chunk " + file.string() + ": " + made.error);
    const std::string bytes = velmora::chunk_index_bytes(made.index);
    const fs::path index_path = release / chunks_folder / (served_as + ".chunks");
    fs::create_directories(index_path.parent_path());
    std::ofstream out(index_path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + index_path.string());
    const Json chunks{{"url", base_url + "/" + url_path(chunks_folder.generic_string() + "/" + served_as + ".chunks")},
                      {"sha256", velmora::hex_text(velmora::sha256_bytes(bytes))},
                      {"size", bytes.size()}};
    return {chunks, velmora::hex_text(made.index.file_digest)};
}

Json platform_files(const fs::path& release, const std::string& platform, const std::string& base_url)
{
    Json files = Json::object();
    const fs::path folder = release / platform;
    if (!fs::is_directory(folder))
        return files;
    std::vector<fs::path> paths;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file())
            paths.push_back(item.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        const std::string relative = fs::relative(path, folder).generic_string();
        const std::string url = base_url + "/" + url_path(platform + "/" + relative);
        if (is_archive(relative)) {
            const auto [key, digest] = first_yielded_file(path);
            // "sha256" is the key's, checked in place on every run; "download_sha256" pins the
            // archive's own bytes, which a signed release needs for every download. "size" is
            // what "url" serves, so that no body can grow past it.
            files[key] = Json{{"url", url}, {"filename", relative}, {"sha256", digest},
                              {"download_sha256", digest_of(path)}, {"size", fs::file_size(path)}};
        } else if (fs::file_size(path) >= chunked_file_size) {
            // Archives are left whole: they are deleted once unpacked, so an installer has no
            // old copy to take chunks from.
            const auto [chunks, digest] = chunk_file(release, path, platform + "/" + relative, base_url);
            files[relative] = Json{{"url", url}, {"filename", relative}, {"sha256", digest},
                                   {"size", fs::file_size(path)}, {"chunks", chunks}};
        } else {
            files[relative] = Json{{"url", url}, {"filename", relative}, {"sha256", digest_of(path)},
                                   {"size", fs::file_size(path)}};
        }
    }
    return files;
}

Json runtime_section(const fs::path& release, const std::string& archive, const std::string& base_url)
{
    Json files = Json::object();
    const fs::path path = release / "runtime" / archive;
    if (fs::exists(path))
        files[archive] = Json{{"url", base_url + "/runtime/" + url_path(archive)}, {"filename", archive},
                              {"sha256", digest_of(path)}, {"size", fs::file_size(path)}};
    return Json{{"files", files}};
}

void write_json(const fs::path& path, const Json& document)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << document.dump(2) << "\n";
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "check")
        return velmora::release_check_command(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "keygen")
        return velmora::keygen_command(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "sign")
        return velmora::sign_command(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "root")
        return velmora::root_command(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "timestamp")
        return velmora::timestamp_command(argc, argv);
    if (argc != 5) {
        std::cerr << "usage: velmora-publish RELEASE_DIR BASE_URL LINUX_UPDATER WINDOWS_UPDATER\n"
                     "       velmora-publish check BASE_URL [--ca-file PEM] [--key PUBLIC_KEY]... [--horizon DAYS]\n"
                     "       velmora-publish keygen KEY_FILE [--role root|release|timestamp]\n"
                     "       velmora-publish sign --key KEY_FILE [--key KEY_FILE]... RELEASE_DIR --expires DAYS [--release N]\n"
                     "       velmora-publish sign --add --key KEY_FILE... RELEASE_DIR\n"
                     "       velmora-publish root init|rotate RELEASE_DIR ... (velmora-publish root for more)\n"
                     "       velmora-publish timestamp --key KEY_FILE... RELEASE_DIR [--hours H]\n";
        return 2;
    }
    try {
        const fs::path release = argv[1];
        std::string base_url = argv[2];
        while (!base_url.empty() && base_url.back() == '/')
            base_url.pop_back();

        // Indexes of files that are gone, or have shrunk below the size, must not linger.
        fs::remove_all(release / chunks_folder);
        Json manifest;
        manifest["windows"] = Json{{"files", platform_files(release, "windows", base_url)}};
        manifest["linux"] = Json{{"files", platform_files(release, "linux", base_url)}};

        std::string version;
        std::ifstream version_file(release / "runtime" / "version.txt");
        std::getline(version_file, version);
        Json java;
        java["version"] = version;
        java["windows"] = runtime_section(release, "jdk21-windows-amd64.zip", base_url);
        java["linux"] = runtime_section(release, "jdk21-linux-amd64.tar.gz", base_url);

        Json updater;
        updater["windows"] = Json{{"run", argv[4]}};
        updater["linux"] = Json{{"run", argv[3]}};

        write_json(release / "manifest.json", manifest);
        write_json(release / "java.json", java);
        write_json(release / "updater.json", updater);
        std::cout << "Published " << release << "\n";
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "velmora-publish: " << failure.what() << "\n";
        return 1;
    }
}
