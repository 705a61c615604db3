#include "tools/publish/release_signing_cli.h"

#include "installer/documents/document_source.h"
#include "installer/documents/release_trust.h"
#include "tools/publish/publish_files.h"
#include "tools/publish/release_signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace velmora {

namespace {

constexpr const char* keygen_usage = "usage: velmora-publish keygen KEY_FILE [--role root|release|timestamp]\n";
constexpr const char* sign_usage =
    "usage: velmora-publish sign --key KEY_FILE [--key KEY_FILE]... RELEASE_DIR --expires DAYS [--release N]\n"
    "       velmora-publish sign --add --key KEY_FILE [--key KEY_FILE]... RELEASE_DIR\n";

// The keys given, read; the failure's description when one cannot be read.
std::optional<std::string> read_keys(const std::vector<std::string>& files, std::vector<std::string>& pems)
{
    for (const std::string& file : files) {
        auto pem = read_text(file);
        if (!pem)
            return "cannot read " + file;
        pems.push_back(std::move(*pem));
    }
    return std::nullopt;
}

// Whether one of `pems` signed `index`: only then does its release number bind this signer.
bool signed_by_one_of(const ReleaseIndex& index, const std::vector<std::string>& pems)
{
    PublicKeys keys;
    Role any;
    for (const std::string& pem : pems) {
        const auto public_key = public_key_of(pem);
        const auto read = public_key ? read_release_keys(*public_key).keys : std::vector<ReleaseKey>{};
        for (const ReleaseKey& key : read) {
            keys.emplace(key.id, key.public_key);
            any.key_ids.push_back(key.id);
        }
    }
    return !valid_signers(keys, any, all_signatures(index),
                          [&](const std::string& id) { return signed_form(index, id); })
                .empty();
}

// With a root in the folder: whether the index carries the signatures its release keys need.
void report_release_threshold(const std::filesystem::path& release_dir, const ReleaseIndex& index)
{
    const auto text = read_text(release_dir / std::string(root_name));
    const auto root = text ? read_root(*text).root : std::nullopt;
    if (!root)
        return;
    if (const auto short_of = verify_release_index(index, *root, std::numeric_limits<std::int64_t>::min()))
        std::cout << "Not yet enough: " << short_of->text() << ". Add signatures with sign --add.\n";
    else
        std::cout << "The index carries the signatures root " << root->version
                  << " requires; now run velmora-publish timestamp.\n";
}

}  // namespace

int keygen_command(int argc, char** argv)
{
    const std::string role = argc == 5 && std::string(argv[3]) == "--role" ? argv[4] : "";
    if (!(argc == 3 || (argc == 5 && (role == "root" || role == "release" || role == "timestamp")))) {
        std::cerr << keygen_usage;
        return 2;
    }
    const std::filesystem::path key_file = argv[2];
    const std::filesystem::path public_file = key_file.string() + ".pub";
    auto pair = generate_release_key();
    if (!pair) {
        std::cerr << "velmora-publish: OpenSSL could not make a key\n";
        return 1;
    }
    const bool key_written = write_new_file(key_file, pair->private_pem, 0600);
    // The private key leaves no copy in this process's memory once it is on disk.
    OPENSSL_cleanse(pair->private_pem.data(), pair->private_pem.size());
    if (!key_written) {
        std::cerr << "velmora-publish: cannot create " << key_file << " (it must not exist yet)\n";
        return 1;
    }
    if (!write_new_file(public_file, pair->public_base64 + "\n", 0644)) {
        std::cerr << "velmora-publish: cannot create " << public_file << " (it must not exist yet)\n";
        std::error_code ignored;
        std::filesystem::remove(key_file, ignored);
        return 1;
    }
    // The key is the same kind whatever its role; the root gives it the role.
    std::cout << "Wrote the private key " << key_file
              << (role == "timestamp" ? " (it signs every day: keep it where the timestamp is made)" : " (keep it offline)")
              << " and the public key " << public_file << ", key id " << pair->id << ".\n";
    if (role.empty())
        std::cout << "Build the installer with -DVELMORA_RELEASE_KEY=" << pair->public_base64 << "\n";
    else
        std::cout << "Name it in a root with velmora-publish root init|rotate --" << role << "-key " << public_file
                  << (role == "root" ? " (the first root's keys are those installers are built with)" : "") << "\n";
    return 0;
}

namespace {

// sign --add: the keys' signatures join those of the index as it stands, whose documents
// must still be the folder's.
int add_signatures(const std::filesystem::path& release_dir, const std::vector<std::string>& pems)
{
    const std::filesystem::path index_path = release_dir / std::string(release_index_name);
    const auto text = read_text(index_path);
    auto index = text ? read_release_index(*text).index : std::nullopt;
    if (!index) {
        std::cerr << "velmora-publish: " << index_path << " is not a signed index to add to\n";
        return 1;
    }
    const UnsignedIndex now = index_release_folder(release_dir, index->release, index->expires);
    if (!now.index || now.index->documents != index->documents) {
        std::cerr << "velmora-publish: the documents in " << release_dir
                  << " are not those the index states; sign the release afresh\n";
        return 1;
    }
    for (const std::string& pem : pems) {
        if (const auto failure = add_index_signature(*index, pem)) {
            std::cerr << "velmora-publish: " << *failure << "\n";
            return 1;
        }
    }
    if (const auto failure = replace_file(index_path, release_index_text(*index))) {
        std::cerr << "velmora-publish: " << *failure << "\n";
        return 1;
    }
    std::cout << "Added " << pems.size() << (pems.size() == 1 ? " signature" : " signatures") << " to release "
              << index->release << " in " << index_path << ".\n";
    report_release_threshold(release_dir, *index);
    return 0;
}

}  // namespace

int sign_command(int argc, char** argv)
{
    std::vector<std::string> key_files;
    std::string release_dir;
    std::string expires_days;
    std::string release_text;
    bool add = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--key" && i + 1 < argc)
            key_files.push_back(argv[++i]);
        else if (argument == "--expires" && i + 1 < argc)
            expires_days = argv[++i];
        else if (argument == "--release" && i + 1 < argc)
            release_text = argv[++i];
        else if (argument == "--add")
            add = true;
        else if (release_dir.empty() && !argument.starts_with("--"))
            release_dir = argument;
        else {
            std::cerr << sign_usage;
            return 2;
        }
    }
    std::vector<std::string> pems;
    if (key_files.empty() || release_dir.empty() || (add && !(expires_days.empty() && release_text.empty()))) {
        std::cerr << sign_usage;
        return 2;
    }
    if (const auto failure = read_keys(key_files, pems)) {
        std::cerr << "velmora-publish: " << *failure << "\n";
        return 1;
    }
    if (add)
        return add_signatures(release_dir, pems);
    unsigned days = 0;
    if (!read_number(expires_days, days) || days == 0 || days > 3650) {
        std::cerr << sign_usage << "DAYS is a whole number from 1 to 3650.\n";
        return 2;
    }

    const std::filesystem::path index_path = std::filesystem::path(release_dir) / std::string(release_index_name);
    const std::int64_t now = seconds_now();
    // A release number that only grows even when the release folder is made afresh: the
    // time of signing, or one past the number already there when that is higher. The number
    // already there counts only when one of these keys signed it: anyone who can write the
    // folder could otherwise push every later release out of reach.
    std::uint64_t previous_release = 0;
    if (const auto previous_text = read_text(index_path)) {
        const auto previous = read_release_index(*previous_text).index;
        if (previous && signed_by_one_of(*previous, pems))
            previous_release = previous->release;
        else
            std::cerr << "velmora-publish: ignoring the release number of " << index_path
                      << ": none of these keys signed it\n";
    }
    std::uint64_t release = std::max<std::uint64_t>(static_cast<std::uint64_t>(now), previous_release + 1);
    if (!release_text.empty()) {
        if (!read_number(release_text, release)) {
            std::cerr << sign_usage;
            return 2;
        }
        if (release <= previous_release) {
            // An equal number would let two different releases stand side by side, and a
            // server keep serving the older of them until it expires.
            std::cerr << "velmora-publish: release " << release << " is not above release " << previous_release
                      << " already signed here\n";
            return 1;
        }
    }
    constexpr std::uint64_t highest_release = (std::uint64_t{1} << 53) - 1;
    if (release > highest_release) {
        std::cerr << "velmora-publish: the release number must be at most " << highest_release << "\n";
        return 1;
    }

    UnsignedIndex made = index_release_folder(release_dir, release, now + static_cast<std::int64_t>(days) * 86400);
    if (!made.index) {
        std::cerr << "velmora-publish: " << made.error << "\n";
        return 1;
    }
    // The first key signs as installers built before roots read it; the others add theirs.
    for (const std::string& pem : pems) {
        if (const auto failure = add_index_signature(*made.index, pem)) {
            std::cerr << "velmora-publish: " << *failure << "\n";
            return 1;
        }
    }
    if (const auto failure = replace_file(index_path, release_index_text(*made.index))) {
        std::cerr << "velmora-publish: " << *failure << "\n";
        return 1;
    }
    std::cout << "Signed release " << release << " in " << index_path << " with key " << made.index->key_id;
    for (const KeySignature& more : made.index->more_signatures)
        std::cout << ", " << more.key_id;
    std::cout << ", valid until " << utc_text(made.index->expires) << ".\n";
    report_release_threshold(release_dir, *made.index);
    return 0;
}

}  // namespace velmora
