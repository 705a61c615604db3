// Whole-archive extraction into a fresh install folder; nothing beside it may change.
#include "fuzz/fuzz_support.h"
#include "installer/engine/archive_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const velmora::fuzz::Scratch scratch;
    const auto archive = scratch.write("a.zip", data, size);
    const velmora::InstallFolder folder(scratch.install());
    velmora::ConfinedTree tree(folder);
    velmora::FileReader reader(folder, {"a.zip"});
    velmora::extract_zip(reader, tree, velmora::Profile{"posix"});
    scratch.check_sentinel();
    return 0;
}
