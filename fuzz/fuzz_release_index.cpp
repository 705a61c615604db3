// The signed release index as the installer reads and checks it, and the Base64 it is
// spelled in: whatever reads must read back the same after writing, and nothing the fuzzer
// makes may pass the signature check of a key it does not hold.
#include "installer/documents/release_index.h"
#include "installer/base/base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A fixed public key whose private half the fuzzer does not have.
const std::vector<velmora::ReleaseKey>& trusted_keys()
{
    static const std::vector<velmora::ReleaseKey> keys =
        velmora::read_release_keys("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=").keys;
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    // One value, one spelling: what decodes encodes back to the same text.
    if (const auto decoded = velmora::base64_decode(body); decoded && velmora::base64_encode(*decoded) != body)
        std::abort();

    const velmora::ReleaseIndexRead read = velmora::read_release_index(body);
    if (!read.index)
        return 0;
    const velmora::ReleaseIndex& index = *read.index;
    // What is signed is built from the values: writing the index and reading it again must
    // give the same signed bytes and signature.
    const velmora::ReleaseIndexRead again = velmora::read_release_index(velmora::release_index_text(index));
    if (!again.index || velmora::signed_form(*again.index) != velmora::signed_form(index)
        || again.index->signature != index.signature)
        std::abort();
    if (!velmora::verify_release_index(index, trusted_keys(), 0))
        std::abort();  // a forged signature passed
    (void)velmora::utc_text(index.expires);
    return 0;
}
