#include "tools/publish/release_signing_cli.h"

#include "installer/documents/document_source.h"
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

constexpr const char* keygen_usage = "usage: velmora-publish keygen KEY_FILE\n";
constexpr const char* sign_usage =
    "usage: velmora-publish sign --key KEY_FILE RELEASE_DIR --expires DAYS [--release N]\n";

// Creates `path` with `mode` and writes `bytes`; never replaces a file that exists, and leaves
// nothing behind when a write fails.
bool write_new_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (descriptor < 0)
        return false;
    // The umask may have narrowed the mode; it never widens it, so 0600 stays 0600.
    std::size_t written = 0;
    bool whole = true;
    while (whole && written < bytes.size()) {
        const ssize_t step = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR)
            continue;
        whole = step > 0;
        if (whole)
            written += static_cast<std::size_t>(step);
    }
    whole = whole && ::fsync(descriptor) == 0;
    whole = ::close(descriptor) == 0 && whole;
    if (!whole)
        ::unlink(path.c_str());
    return whole;
}

std::optional<std::string> read_text(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

template <typename Number>
bool read_number(const std::string& text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int keygen_command(int argc, char** argv)
{
    if (argc != 3) {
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
    std::cout << "Wrote the private key " << key_file << " (keep it offline) and the public key " << public_file
              << ", key id " << pair->id << ".\nBuild the installer with -DVELMORA_RELEASE_KEY=" << pair->public_base64
              << "\n";
    return 0;
}

int sign_command(int argc, char** argv)
{
    std::string key_file;
    std::string release_dir;
    std::string expires_days;
    std::string release_text;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--key" && i + 1 < argc)
            key_file = argv[++i];
        else if (argument == "--expires" && i + 1 < argc)
            expires_days = argv[++i];
        else if (argument == "--release" && i + 1 < argc)
            release_text = argv[++i];
        else if (release_dir.empty() && !argument.starts_with("--"))
            release_dir = argument;
        else {
            std::cerr << sign_usage;
            return 2;
        }
    }
    unsigned days = 0;
    if (key_file.empty() || release_dir.empty() || !read_number(expires_days, days) || days == 0 || days > 3650) {
        std::cerr << sign_usage << "DAYS is a whole number from 1 to 3650.\n";
        return 2;
    }
    const auto private_pem = read_text(key_file);
    if (!private_pem) {
        std::cerr << "velmora-publish: cannot read " << key_file << "\n";
        return 1;
    }

    const std::filesystem::path index_path = std::filesystem::path(release_dir) / std::string(release_index_name);
    const std::int64_t now = seconds_now();
    // A release number that only grows even when the release folder is made afresh: the
    // time of signing, or one past the number already there when that is higher. The number
    // already there counts only when this key signed it: anyone who can write the folder
    // could otherwise push every later release out of reach.
    std::uint64_t previous_release = 0;
    const auto public_key = public_key_of(*private_pem);
    if (const auto previous_text = read_text(index_path); previous_text && public_key) {
        const auto previous = read_release_index(*previous_text).index;
        const auto keys = read_release_keys(*public_key).keys;
        if (previous && !verify_release_index(*previous, keys, std::numeric_limits<std::int64_t>::min()))
            previous_release = previous->release;
        else
            std::cerr << "velmora-publish: ignoring the release number of " << index_path
                      << ": this key did not sign it\n";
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
    if (const auto failure = sign_release_index(*made.index, *private_pem)) {
        std::cerr << "velmora-publish: " << *failure << "\n";
        return 1;
    }
    // Written beside and renamed over, so a server never serves half an index.
    // Made afresh and never through a link someone left under that name.
    const std::filesystem::path temporary = index_path.string() + ".part";
    ::unlink(temporary.c_str());
    if (!write_new_file(temporary, release_index_text(*made.index), 0644)) {
        std::cerr << "velmora-publish: cannot write " << temporary << "\n";
        ::unlink(temporary.c_str());
        return 1;
    }
    std::error_code error;
    std::filesystem::rename(temporary, index_path, error);
    if (error) {
        std::cerr << "velmora-publish: cannot write " << index_path << ": " << error.message() << "\n";
        return 1;
    }
    std::cout << "Signed release " << release << " in " << index_path << " with key " << made.index->key_id
              << ", valid until " << utc_text(made.index->expires) << ".\n";
    return 0;
}

}  // namespace velmora
