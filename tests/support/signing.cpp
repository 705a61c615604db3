#include "tests/support/signing.h"

#include "installer/documents/document_source.h"
#include "installer/base/base64.h"
#include "tests/support/temp_dir.h"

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

}  // namespace velmora::test
