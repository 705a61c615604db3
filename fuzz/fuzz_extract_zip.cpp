// Whole-archive extraction into a fresh install folder; nothing beside it may change, on
// either way the folder resolves paths.
#include "fuzz/fuzz_support.h"
#include "installer/archive/archive_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velmora::fuzz::for_each_resolution([&] {
        const velmora::fuzz::Scratch scratch;
        scratch.write("a.zip", data, size);
        const velmora::InstallFolder folder(scratch.install());
        velmora::ConfinedTree tree(folder);
        velmora::FileReader reader(folder, {"a.zip"});
        velmora::extract_zip(reader, tree, velmora::Profile{"posix"});
        scratch.check_sentinel();
    });
    return 0;
}
