// The ZIP central-directory reader on arbitrary bytes.
#include "fuzz/fuzz_support.h"
#include "installer/engine/zip_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const velmora::fuzz::Scratch scratch;
    velmora::FileReader reader(scratch.write("a.zip", data, size));
    std::string error;
    velmora::read_zip_directory(reader, error);
    return 0;
}
