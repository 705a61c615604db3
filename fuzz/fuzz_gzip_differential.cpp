// GzipSource, on each of its inflaters, against a reader written here as simply as it can be:
// the whole input in memory, zlib's inflate, one member after another. A member that
// GzipSource drops or alters, or a stream it refuses that the simple reader takes whole, is a
// finding.
//
// Both take the same rule for what follows a member, the one gzip(1) has: bytes that start
// with the gzip magic are the next member (and damage there is damage), anything else ends
// the stream and is ignored. So the two may only differ where one of them is wrong.
#include "installer/archive/gzip_source.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Past this much output only the prefixes are compared: a 256 KiB input may inflate to 256 MiB.
constexpr std::size_t output_cap = 8u << 20;

// The one file GzipSource reads, rewritten for each input. It is unlinked as soon as it is
// made and reached through its descriptor, so that no run, however it ends, leaves it behind.
class InputFile {
public:
    InputFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-gzip-XXXXXX").string();
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0)
            std::abort();
        ::unlink(pattern.c_str());
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /// Replaces the file's content with the input; gives the path that opens it.
    const std::filesystem::path& write(const std::uint8_t* data, std::size_t size) const
    {
        if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))
            std::abort();
        return path_;
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

struct Outcome {
    bool accepted = false;  ///< the whole stream read without an error
    bool capped = false;    ///< reading stopped at the cap, neither accepted nor refused
    std::string bytes;
};

bool is_magic(const std::uint8_t* data, std::size_t size)
{
    return size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

struct InflateEnd {
    void operator()(z_stream* z) const
    {
        inflateEnd(z);
        delete z;
    }
};

Outcome simple_reader(const std::uint8_t* data, std::size_t size)
{
    Outcome out;
    if (!is_magic(data, size))
        return out;
    std::unique_ptr<z_stream, InflateEnd> z(new z_stream{});
    if (inflateInit2(z.get(), 16 + MAX_WBITS) != Z_OK)
        std::abort();
    std::size_t at = 0;
    for (;;) {
        inflateReset(z.get());
        z->next_in = const_cast<Bytef*>(data + at);
        z->avail_in = static_cast<uInt>(size - at);
        int status = Z_OK;
        while (status == Z_OK) {
            unsigned char block[64 * 1024];
            z->next_out = block;
            z->avail_out = sizeof block;
            status = inflate(z.get(), Z_NO_FLUSH);
            out.bytes.append(reinterpret_cast<const char*>(block), sizeof block - z->avail_out);
            if (out.bytes.size() > output_cap) {
                out.capped = true;
                return out;
            }
        }
        if (status != Z_STREAM_END)
            return out;
        at = size - z->avail_in;
        if (!is_magic(data + at, size - at)) {
            out.accepted = true;
            return out;
        }
    }
}

Outcome gzip_source(const std::filesystem::path& path, velmora::GzipSource::Inflater inflater)
{
    Outcome out;
    velmora::FileReader file(path);
    velmora::GzipSource source(file, inflater);
    if (!source.open_error().empty())
        return out;
    for (;;) {
        const void* block = nullptr;
        const long size = source.read(&block);
        if (size < 0)
            return out;
        if (size == 0) {
            out.accepted = true;
            return out;
        }
        out.bytes.append(static_cast<const char*>(block), static_cast<std::size_t>(size));
        if (out.bytes.size() > output_cap) {
            out.capped = true;
            return out;
        }
    }
}

[[noreturn]] void finding(const char* inflater, const char* what, const Outcome& ours, const Outcome& simple)
{
    std::fprintf(stderr, "GzipSource (%s) %s: it gave %zu bytes%s, the simple reader %zu bytes%s\n", inflater, what,
                 ours.bytes.size(), ours.accepted ? " and accepted" : "", simple.bytes.size(),
                 simple.accepted ? " and accepted" : "");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const InputFile input;
    const auto& path = input.write(data, size);
    const Outcome simple = simple_reader(data, size);
    const struct {
        const char* name;
        velmora::GzipSource::Inflater inflater;
    } inflaters[] = {{"fastest", velmora::GzipSource::Inflater::fastest}, {"zlib", velmora::GzipSource::Inflater::zlib}};
    for (const auto& [name, inflater] : inflaters) {
        const Outcome ours = gzip_source(path, inflater);
        // What both produced must agree byte for byte, whoever stopped first and why.
        const std::size_t common = std::min(ours.bytes.size(), simple.bytes.size());
        if (ours.bytes.compare(0, common, simple.bytes, 0, common) != 0)
            finding(name, "produced other bytes", ours, simple);
        if (ours.capped || simple.capped)
            continue;
        if (simple.accepted && !ours.accepted)
            finding(name, "refused a stream read whole", ours, simple);
        if (simple.accepted && ours.bytes.size() != simple.bytes.size())
            finding(name, "gave a different length", ours, simple);
    }
    return 0;
}
