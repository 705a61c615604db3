// Whole-archive extraction of tar.gz into a fresh install folder; nothing beside it may
// change, on either way the folder resolves paths. Inputs that start like gzip are used as they are, to reach the gzip layer; the
// rest are taken as tar data and compressed here, so that mutations reach the tar reader
// instead of dying on a checksum.
#include "fuzz/fuzz_support.h"
#include "installer/archive/archive_extract.h"

#include <zlib.h>

#include <vector>

namespace {

std::vector<std::uint8_t> gzip(const std::uint8_t* data, std::size_t size)
{
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(size)) + 32);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> archive;
    if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b)
        archive.assign(data, data + size);
    else
        archive = gzip(data, size);
    velmora::fuzz::for_each_resolution([&] {
        const velmora::fuzz::Scratch scratch;
        scratch.write("a.tar.gz", archive.data(), archive.size());
        const velmora::InstallFolder folder(scratch.install());
        velmora::ConfinedTree tree(folder);
        velmora::FileReader reader(folder, {"a.tar.gz"});
        velmora::extract_tar_gz(reader, tree, velmora::Profile{"posix"});
        scratch.check_sentinel();
    });
    return 0;
}
