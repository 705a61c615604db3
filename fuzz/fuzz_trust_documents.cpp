// The root and the timestamp as the installer reads and checks them, and the release index's
// further signatures: whatever reads must read back the same after writing, and nothing the
// fuzzer makes may pass the signature check of keys it does not hold.
#include "installer/documents/release_index.h"
#include "installer/documents/release_trust.h"
#include "installer/documents/root_document.h"
#include "installer/documents/timestamp_document.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A root of fixed keys whose private halves the fuzzer does not have.
const velmora::RootDocument& trusted_root()
{
    static const velmora::RootDocument root = velmora::built_in_root(
        velmora::read_release_keys("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=").keys);
    return root;
}

void check_root(std::string_view body)
{
    const velmora::RootRead read = velmora::read_root(body);
    if (!read.root)
        return;
    const velmora::RootDocument& root = *read.root;
    const velmora::RootRead again = velmora::read_root(velmora::root_text(root));
    if (!again.root || velmora::root_signed_form(*again.root) != velmora::root_signed_form(root)
        || again.root->signatures != root.signatures)
        std::abort();
    if (root.root.threshold == 0 || root.root.threshold > root.root.key_ids.size())
        std::abort();  // a threshold no root may have was taken
    if (!velmora::verify_root_step(trusted_root(), root))
        std::abort();  // a root nobody trusted signed was taken
    (void)velmora::verify_root_current(root, 0);
}

void check_timestamp(std::string_view body)
{
    const velmora::TimestampRead read = velmora::read_timestamp(body);
    if (!read.timestamp)
        return;
    const velmora::TimestampRead again = velmora::read_timestamp(velmora::timestamp_text(*read.timestamp));
    if (!again.timestamp
        || velmora::timestamp_signed_form(*again.timestamp) != velmora::timestamp_signed_form(*read.timestamp)
        || again.timestamp->signatures != read.timestamp->signatures)
        std::abort();
    if (!velmora::verify_timestamp(*read.timestamp, trusted_root(), 0))
        std::abort();  // a forged timestamp passed
}

void check_index(std::string_view body)
{
    const velmora::ReleaseIndexRead read = velmora::read_release_index(body);
    if (!read.index)
        return;
    const velmora::ReleaseIndexRead again = velmora::read_release_index(velmora::release_index_text(*read.index));
    if (!again.index || again.index->more_signatures != read.index->more_signatures)
        std::abort();
    if (!velmora::verify_release_index(*read.index, trusted_root(), 0))
        std::abort();  // a forged index passed the threshold
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    check_root(body);
    check_timestamp(body);
    check_index(body);
    return 0;
}
