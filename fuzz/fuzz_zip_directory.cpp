// The ZIP central-directory reader on arbitrary bytes.
#include "fuzz/fuzz_support.h"
#include "installer/archive/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const velmora::fuzz::Scratch scratch;
    velmora::FileReader reader(scratch.write("a.zip", data, size));
    std::string error;
    if (auto directory = velmora::ZipDirectory::open(reader, error)) {
        velmora::ZipEntry entry;
        while (directory->next(entry, error))
            velmora::check_local_header(reader, entry, error);
    }
    return 0;
}
