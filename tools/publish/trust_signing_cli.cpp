#include "tools/publish/trust_signing_cli.h"

#include "installer/documents/document_source.h"
#include "installer/documents/release_trust.h"
#include "tools/publish/publish_files.h"
#include "tools/publish/release_signing.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

namespace {

constexpr const char* root_usage =
    "usage: velmora-publish root init RELEASE_DIR --built-in KEYS --root-key PUB... --release-key PUB...\n"
    "           --timestamp-key PUB... [--ROLE-threshold N]... [--expires DAYS] --sign KEY_FILE...\n"
    "       velmora-publish root rotate RELEASE_DIR [--ROLE-key PUB]... [--ROLE-threshold N]... [--expires DAYS]\n"
    "           --sign KEY_FILE...\n"
    "  ROLE is root, release or timestamp; KEYS is the installers' VELMORA_RELEASE_KEY; PUB a .pub file or\n"
    "  the key in Base64. root init signs with the built-in and the new root keys, rotate with the old\n"
    "  and the new.\n";
constexpr const char* timestamp_usage =
    "usage: velmora-publish timestamp --key KEY_FILE [--key KEY_FILE]... RELEASE_DIR [--hours H]\n";

// A .pub file (as keygen writes it) or the keys themselves.
ReleaseKeysRead public_keys(std::string text)
{
    if (std::ifstream file(text); file.is_open())
        std::getline(file, text);
    ReleaseKeysRead read = read_release_keys(text);
    if (read.keys.empty() && read.reason.empty())
        read.reason = "no key given";
    return read;
}

struct RoleChoice {
    std::vector<ReleaseKey> keys;
    std::optional<std::uint64_t> threshold;
};

// What the command line asks of the next root.
struct RootRequest {
    bool init = false;
    std::filesystem::path release_dir;
    std::vector<ReleaseKey> built_in;
    std::map<std::string, RoleChoice> roles;  // by role name
    unsigned days = 365;
    std::vector<std::string> sign_files;
};

std::optional<RootRequest> read_request(int argc, char** argv)
{
    if (argc < 4 || (std::string(argv[2]) != "init" && std::string(argv[2]) != "rotate"))
        return std::nullopt;
    RootRequest request;
    request.init = std::string(argv[2]) == "init";
    request.release_dir = argv[3];
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        std::string role;
        for (const char* name : {"root", "release", "timestamp"}) {
            if (option == std::string("--") + name + "-key" || option == std::string("--") + name + "-threshold")
                role = name;
        }
        if (!role.empty() && option.ends_with("-key")) {
            ReleaseKeysRead read = public_keys(value);
            if (read.keys.empty()) {
                std::cerr << "velmora-publish: " << read.reason << "\n";
                return std::nullopt;
            }
            auto& keys = request.roles[role].keys;
            keys.insert(keys.end(), read.keys.begin(), read.keys.end());
        } else if (!role.empty()) {
            std::uint64_t threshold = 0;
            if (!read_number(value, threshold) || threshold == 0)
                return std::nullopt;
            request.roles[role].threshold = threshold;
        } else if (option == "--built-in") {
            ReleaseKeysRead read = public_keys(value);
            if (read.keys.empty()) {
                std::cerr << "velmora-publish: " << read.reason << "\n";
                return std::nullopt;
            }
            request.built_in = read.keys;
        } else if (option == "--expires") {
            if (!read_number(value, request.days) || request.days == 0 || request.days > 3650)
                return std::nullopt;
        } else if (option == "--sign") {
            request.sign_files.push_back(value);
        } else {
            return std::nullopt;
        }
    }
    if ((argc - 4) % 2 != 0 || request.sign_files.empty() || (request.init && request.built_in.empty()))
        return std::nullopt;
    return request;
}

// The root `request` makes after `previous`; the failure's description when a role is left
// without keys or with a threshold above their number.
std::variant<RootDocument, std::string> next_root(const RootDocument& previous, const RootRequest& request,
                                                  std::int64_t now)
{
    RootDocument next;
    next.version = previous.version + 1;
    next.expires = now + static_cast<std::int64_t>(request.days) * 86400;
    const std::pair<const char*, Role RootDocument::*> roles[] = {
        {"root", &RootDocument::root}, {"release", &RootDocument::release}, {"timestamp", &RootDocument::timestamp}};
    for (const auto& [name, member] : roles) {
        const auto chosen = request.roles.find(name);
        Role role;
        if (chosen != request.roles.end() && !chosen->second.keys.empty()) {
            for (const ReleaseKey& key : chosen->second.keys) {
                next.keys.emplace(key.id, key.public_key);
                role.key_ids.push_back(key.id);
            }
        } else if (!request.init) {
            // A role not named keeps its keys.
            role.key_ids = (previous.*member).key_ids;
            for (const std::string& id : role.key_ids)
                next.keys.emplace(id, previous.keys.at(id));
        } else {
            return std::string("root init needs --") + name + "-key";
        }
        std::sort(role.key_ids.begin(), role.key_ids.end());
        role.key_ids.erase(std::unique(role.key_ids.begin(), role.key_ids.end()), role.key_ids.end());
        const bool given = chosen != request.roles.end() && chosen->second.threshold;
        role.threshold = given ? *chosen->second.threshold : request.init ? 1 : (previous.*member).threshold;
        if (role.threshold > role.key_ids.size())
            return std::string("the ") + name + " threshold " + std::to_string(role.threshold) + " is above its "
                   + std::to_string(role.key_ids.size()) + " keys";
        next.*member = std::move(role);
    }
    return next;
}

}  // namespace

int root_command(int argc, char** argv)
{
    const auto request = read_request(argc, argv);
    if (!request) {
        std::cerr << root_usage;
        return 2;
    }
    const std::filesystem::path current_path = request->release_dir / std::string(root_name);
    const auto current_text = read_text(current_path);
    if (request->init == current_text.has_value()) {
        std::cerr << "velmora-publish: " << current_path
                  << (request->init ? " exists already: use root rotate" : " does not exist: use root init") << "\n";
        return 1;
    }
    RootDocument previous = built_in_root(request->built_in);
    if (current_text) {
        RootRead read = read_root(*current_text);
        if (!read.root) {
            std::cerr << "velmora-publish: " << current_path << ": " << read.reason << "\n";
            return 1;
        }
        previous = std::move(*read.root);
    }
    auto made = next_root(previous, *request, seconds_now());
    if (auto* failure = std::get_if<std::string>(&made)) {
        std::cerr << "velmora-publish: " << *failure << "\n";
        return 1;
    }
    RootDocument& next = std::get<RootDocument>(made);
    for (const std::string& file : request->sign_files) {
        const auto pem = read_text(file);
        const auto failure = pem ? sign_root(next, *pem) : std::optional<std::string>("cannot read " + file);
        if (failure) {
            std::cerr << "velmora-publish: " << *failure << "\n";
            return 1;
        }
    }
    // A root installers would refuse is never written.
    if (const auto refusal = verify_root_step(previous, next)) {
        std::cerr << "velmora-publish: not written: " << refusal->text() << "; sign with more keys (--sign)\n";
        return 1;
    }
    const std::string text = root_text(next);
    const std::filesystem::path numbered = request->release_dir / root_file_name(next.version);
    if (!write_new_file(numbered, text, 0644)) {
        std::cerr << "velmora-publish: cannot create " << numbered << " (it must not exist yet)\n";
        return 1;
    }
    if (const auto failure = replace_file(current_path, text)) {
        std::cerr << "velmora-publish: " << *failure << "\n";
        return 1;
    }
    std::cout << "Wrote root " << next.version << " in " << numbered << " and " << current_path << ", valid until "
              << utc_text(next.expires) << ": root keys " << next.root.threshold << " of " << next.root.key_ids.size()
              << ", release keys " << next.release.threshold << " of " << next.release.key_ids.size()
              << ", timestamp keys " << next.timestamp.threshold << " of " << next.timestamp.key_ids.size()
              << ".\nSign the release with its release keys and make a timestamp before serving it.\n";
    return 0;
}

int timestamp_command(int argc, char** argv)
{
    std::vector<std::string> key_files;
    std::string release_dir;
    unsigned hours = 24;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--key" && i + 1 < argc)
            key_files.push_back(argv[++i]);
        else if (argument == "--hours" && i + 1 < argc) {
            if (!read_number(std::string(argv[++i]), hours) || hours == 0 || hours > 24 * 31) {
                std::cerr << timestamp_usage << "H is a whole number from 1 to 744.\n";
                return 2;
            }
        } else if (release_dir.empty() && !argument.starts_with("--"))
            release_dir = argument;
        else {
            std::cerr << timestamp_usage;
            return 2;
        }
    }
    if (key_files.empty() || release_dir.empty()) {
        std::cerr << timestamp_usage;
        return 2;
    }
    const std::filesystem::path folder = release_dir;
    const auto index_text = read_text(folder / std::string(release_index_name));
    const auto index = index_text ? read_release_index(*index_text).index : std::nullopt;
    if (!index) {
        std::cerr << "velmora-publish: " << (folder / std::string(release_index_name))
                  << " is not a signed index: sign the release first\n";
        return 1;
    }
    std::vector<std::string> pems;
    for (const std::string& file : key_files) {
        auto pem = read_text(file);
        if (!pem) {
            std::cerr << "velmora-publish: cannot read " << file << "\n";
            return 1;
        }
        pems.push_back(std::move(*pem));
    }

    const std::int64_t now = seconds_now();
    const std::filesystem::path path = folder / std::string(timestamp_name);
    // The version only grows, like the release number; the one already there counts only
    // when one of these keys signed it.
    std::uint64_t previous = 0;
    if (const auto text = read_text(path)) {
        if (const auto old = read_timestamp(*text).timestamp) {
            PublicKeys keys;
            Role any;
            for (const std::string& pem : pems) {
                for (const ReleaseKey& key : read_release_keys(public_key_of(pem).value_or("")).keys) {
                    keys.emplace(key.id, key.public_key);
                    any.key_ids.push_back(key.id);
                }
            }
            const std::string form = timestamp_signed_form(*old);
            if (!valid_signers(keys, any, old->signatures, [&](const std::string&) { return form; }).empty())
                previous = old->version;
        }
    }
    TimestampDocument timestamp;
    timestamp.version = std::max<std::uint64_t>(static_cast<std::uint64_t>(now), previous + 1);
    timestamp.expires = now + static_cast<std::int64_t>(hours) * 3600;
    timestamp.release = index->release;
    timestamp.index = SignedDocument{sha256_of_bytes(*index_text), index_text->size()};
    for (const std::string& pem : pems) {
        if (const auto failure = sign_timestamp(timestamp, pem)) {
            std::cerr << "velmora-publish: " << *failure << "\n";
            return 1;
        }
    }
    if (const auto text = read_text(folder / std::string(root_name))) {
        if (const auto root = read_root(*text).root) {
            if (const auto refusal = verify_timestamp(timestamp, *root, now)) {
                std::cerr << "velmora-publish: not written: " << refusal->text() << "\n";
                return 1;
            }
        }
    }
    if (const auto failure = replace_file(path, timestamp_text(timestamp))) {
        std::cerr << "velmora-publish: " << *failure << "\n";
        return 1;
    }
    std::cout << "Wrote timestamp " << timestamp.version << " in " << path << " for release " << index->release
              << ", valid until " << utc_text(timestamp.expires) << ": run this again before then.\n";
    return 0;
}

}  // namespace velmora
