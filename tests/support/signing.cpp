#include "tests/support/signing.h"

#include "installer/documents/document_source.h"
#include "installer/base/base64.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace velmora::test {

namespace {

ReleaseKeyPair make_key()
{
    auto pair = generate_release_key();
    if (!pair)
        throw std::runtime_error("no Ed25519 key");
    return *pair;
}

}  // namespace

const ReleaseKeyPair& publisher_key()
{
    static const ReleaseKeyPair pair = make_key();
    return pair;
}

const ReleaseKeyPair& stranger_key()
{
    static const ReleaseKeyPair pair = make_key();
    return pair;
}

ReleaseKey trusted(const ReleaseKeyPair& pair)
{
    return ReleaseKey{pair.id, base64_decode(pair.public_base64).value()};
}

std::int64_t now_seconds()
{
    return seconds_now();
}

void sign_release(const std::filesystem::path& release_dir, const ReleaseKeyPair& key, std::uint64_t release,
                  std::int64_t expires)
{
    UnsignedIndex made = index_release_folder(release_dir, release, expires);
    if (!made.index)
        throw std::runtime_error(made.error);
    if (const auto failure = sign_release_index(*made.index, key.private_pem))
        throw std::runtime_error(*failure);
    write_file(release_dir / std::string(release_index_name), release_index_text(*made.index));
}

const ReleaseKeyPair& role_key(const std::string& name)
{
    static std::map<std::string, ReleaseKeyPair> keys;
    auto found = keys.find(name);
    if (found == keys.end())
        found = keys.emplace(name, make_key()).first;
    return found->second;
}

RootDocument make_root(const RootPlan& plan, const std::vector<const ReleaseKeyPair*>& signers)
{
    RootDocument root;
    root.version = plan.version;
    root.expires = plan.expires;
    const auto role = [&](const std::vector<const ReleaseKeyPair*>& pairs, std::uint64_t threshold) {
        Role made;
        made.threshold = threshold;
        for (const ReleaseKeyPair* pair : pairs) {
            root.keys.emplace(pair->id, base64_decode(pair->public_base64).value());
            made.key_ids.push_back(pair->id);
        }
        std::sort(made.key_ids.begin(), made.key_ids.end());
        return made;
    };
    root.root = role(plan.root, plan.root_threshold);
    root.release = role(plan.release, plan.release_threshold);
    root.timestamp = role(plan.timestamp, plan.timestamp_threshold);
    for (const ReleaseKeyPair* signer : signers) {
        if (const auto failure = sign_root(root, signer->private_pem))
            throw std::runtime_error(*failure);
    }
    return root;
}

void sign_release_with(const std::filesystem::path& release_dir, const std::vector<const ReleaseKeyPair*>& keys,
                       std::uint64_t release, std::int64_t expires)
{
    UnsignedIndex made = index_release_folder(release_dir, release, expires);
    if (!made.index)
        throw std::runtime_error(made.error);
    for (const ReleaseKeyPair* key : keys) {
        if (const auto failure = add_index_signature(*made.index, key->private_pem))
            throw std::runtime_error(*failure);
    }
    write_file(release_dir / std::string(release_index_name), release_index_text(*made.index));
}

void stamp_release(const std::filesystem::path& release_dir, const std::vector<const ReleaseKeyPair*>& keys,
                   std::uint64_t version, std::int64_t expires)
{
    const std::string index_text = read_file(release_dir / std::string(release_index_name));
    TimestampDocument timestamp;
    timestamp.version = version;
    timestamp.expires = expires;
    timestamp.release = read_release_index(index_text).index.value().release;
    timestamp.index = SignedDocument{sha256_of_bytes(index_text), index_text.size()};
    for (const ReleaseKeyPair* key : keys) {
        if (const auto failure = sign_timestamp(timestamp, key->private_pem))
            throw std::runtime_error(*failure);
    }
    write_file(release_dir / std::string(timestamp_name), timestamp_text(timestamp));
}

}  // namespace velmora::test
