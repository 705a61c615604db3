/*
 * Reads a ZIP archive in stages: the end record gives the bounds of the central directory, the
 * directory is streamed record by record into ZipEntry values, and an entry's data is then
 * inflated in blocks. The local header check links the last two, since it yields the offset where
 * the data begins. Failures travel as a false or empty result plus a message in the caller's error
 * string. The directory and the entry reader keep a reference to the caller's FileReader, which
 * must outlive them.
 */
#include "installer/archive/zip_archive.h"

#include "installer/base/utf8.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#ifdef VELMORA_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace velmora {

namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::size_t central_fixed = 46;
constexpr std::size_t local_fixed = 30;
constexpr std::size_t directory_chunk = 64 * 1024;
constexpr std::size_t data_block = 256 * 1024;
// The largest LZMA dictionary an entry may ask for: the decoder allocates all of it up front,
// and an entry's properties may claim up to 4 GiB whatever the data needs.
constexpr std::uint32_t lzma_dictionary_limit = 256u << 20;

// The CRC-32 of the format; ISA-L's carry-less multiply version where it is installed.
std::uint32_t update_crc32(std::uint32_t crc, const char* data, std::size_t size)
{
#ifdef VELMORA_HAVE_ISAL
    // As with the zlib call below, the previous result goes in as the seed, so a checksum that
    // starts at 0 can be carried from block to block.
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data), size);
#else
    // The narrowing to uInt loses nothing, since the blocks that reach this come from 256 KiB
    // buffers.
    return static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
#endif
}

std::uint16_t u16(const unsigned char* p)
{
    // Building the value from single bytes works at any alignment and on any host byte order: the
    // bytes 50 4B give 0x4B50.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(u16(p)) | (static_cast<std::uint32_t>(u16(p + 2)) << 16);
}
std::uint64_t u64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// The code points of CP437's upper half, the format's encoding for names without the UTF-8 flag.
constexpr char16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

// With the flag set, the bytes are validated and returned unchanged. Without it decoding cannot
// fail, because each of the 256 byte values has a CP437 meaning here.
std::optional<std::string> decode_zip_name(const std::string& raw, bool utf8_flag)
{
    if (utf8_flag)
        return is_valid_utf8(raw) ? std::optional<std::string>(raw) : std::nullopt;
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // The table starts at byte 0x80, so 0x80 reads index 0 and becomes U+00C7, while lower
        // bytes pass through as ASCII.
        append_utf8(out, byte < 0x80 ? byte : cp437_high[byte - 0x80]);
    }
    return out;
}

std::optional<ZipDirectory> ZipDirectory::open(FileReader& archive, std::string& error)
{
    const std::int64_t file_size = archive.size();
    if (!archive.is_open() || file_size < 0) {
        error = "cannot read the archive";
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(file_size);
    // The end record sits in the last 22 bytes plus a comment of at most 65535.
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, 22 + 65535 + 20);
    // The extra 20 bytes in the tail make room for the ZIP64 locator, which sits directly before
    // the end record.
    std::vector<unsigned char> tail(tail_size);
    if (!archive.read_at(static_cast<std::int64_t>(size - tail_size), tail.data(), tail.size())) {
        error = "cannot read the archive";
        return std::nullopt;
    }
    std::optional<std::size_t> end;
    // The search runs backwards and takes the last signature in the file. The first index tried is
    // tail.size() - 22, so the fixed 22 bytes of the record are inside the tail wherever a match
    // is found. With a 100-byte tail, i starts at 79 and the first test is at 78. A tail under 22
    // bytes skips the loop.
    for (std::size_t i = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; i-- > 0;) {
        if (u32(&tail[i]) == end_signature) {
            end = i;
            break;
        }
    }
    if (!end) {
        error = "not a ZIP archive: no end of central directory record";
        return std::nullopt;
    }
    const unsigned char* record = &tail[*end];
    std::uint64_t count = u16(record + 10);
    std::uint64_t directory_size = u32(record + 12);
    std::uint64_t directory_offset = u32(record + 16);
    // This turns the index in the tail into a file offset. For a 100000-byte file the tail is
    // 65577 bytes; a match at index 65555 gives 34423 + 65555 = 99978, which is 22 bytes before
    // the end.
    std::uint64_t directory_limit = size - tail_size + *end;  // the directory ends before its end record
    // Both disk numbers must be 0, and the entry count of this disk must equal the total count.
    if (u16(record + 4) != 0 || u16(record + 6) != 0 || u16(record + 8) != u16(record + 10)) {
        error = "archives on several disks are not supported";
        return std::nullopt;
    }
    // A locator in the 20 bytes before the end record means the ZIP64 record takes over: its
    // count, size and offset replace all three values read above, and the directory must then end
    // before that record instead.
    if (*end >= 20 && u32(&tail[*end - 20]) == zip64_locator_signature) {
        const std::uint64_t zip64_end_offset = u64(&tail[*end - 20 + 8]);
        unsigned char zip64_end[56];
        if (zip64_end_offset > size - sizeof zip64_end
            || !archive.read_at(static_cast<std::int64_t>(zip64_end_offset), zip64_end, sizeof zip64_end)
            || u32(zip64_end) != zip64_end_signature) {
            error = "damaged ZIP64 end record";
            return std::nullopt;
        }
        count = u64(zip64_end + 32);
        directory_size = u64(zip64_end + 40);
        directory_offset = u64(zip64_end + 48);
        directory_limit = zip64_end_offset;
    }
    // Testing the offset first keeps the subtraction from wrapping, and subtracting instead of
    // adding offset and size avoids an overflow with huge 64-bit values.
    if (directory_offset > directory_limit || directory_size > directory_limit - directory_offset) {
        error = "damaged ZIP central directory";
        return std::nullopt;
    }
    // Every record takes at least its fixed part: a count that cannot fit is a lie.
    if (count > directory_size / central_fixed) {
        // A directory of 100 bytes has room for at most 100 / 46 = 2 records, so a count of 3
        // fails. Dividing avoids the overflow that count * 46 could cause.
        error = "the ZIP end record counts more entries than its directory holds";
        return std::nullopt;
    }
    return ZipDirectory(archive, count, directory_offset, directory_size);
}

// Makes sure that at least `wanted` unread bytes lie in the buffer from start_ on. It may move or
// reallocate the buffer, so pointers into it are invalid after a call.
bool ZipDirectory::fill(std::size_t wanted, std::string& error)
{
    const std::size_t have = buffer_.size() - start_;
    if (have >= wanted)
        return true;
    // Dropping the consumed front before loading more keeps the buffer from growing with the
    // directory.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
    // After the erase the buffer holds just unread bytes, so consumed plus buffered is the
    // position in the directory where the next load begins: 60000 consumed and 5536 buffered
    // continue at 65536.
    const std::uint64_t loaded = read_ + buffer_.size();
    const std::uint64_t missing = wanted - buffer_.size();
    if (missing > size_ - loaded) {
        error = "damaged ZIP central directory: a record runs past its end";
        return false;
    }
    // Loads at least a whole chunk to save on small reads, but not past the directory's end: if 46
    // bytes are missing, 65536 are read when 200000 remain, and 1000 when only 1000 remain.
    const std::size_t amount = static_cast<std::size_t>(std::min<std::uint64_t>(
        size_ - loaded, std::max<std::uint64_t>(missing, directory_chunk)));
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + amount);
    if (!archive_->read_at(static_cast<std::int64_t>(offset_ + loaded), buffer_.data() + old_size, amount)) {
        error = "cannot read the ZIP central directory";
        return false;
    }
    return true;
}

bool ZipDirectory::next(ZipEntry& entry, std::string& error)
{
    if (seen_ == count_) {
        if (read_ != size_)
            error = "the ZIP central directory holds records beyond the count of its end record";
        // A clean end leaves `error` as it was, so the caller has to pass it in empty to tell the
        // end from damage.
        return false;
    }
    if (!fill(central_fixed, error))
        return false;
    const unsigned char* header = buffer_.data() + start_;
    if (u32(header) != central_signature) {
        error = "damaged ZIP central directory";
        return false;
    }
    // The three lengths are 16-bit values, so a record is at most 46 + 3 * 65535 = 196651 bytes.
    // That can exceed one chunk, and fill then loads as much as the record needs.
    const std::size_t name_length = u16(header + 28);
    const std::size_t extra_length = u16(header + 30);
    const std::size_t comment_length = u16(header + 32);
    const std::size_t record_length = central_fixed + name_length + extra_length + comment_length;
    if (!fill(record_length, error))
        return false;
    // The second fill may have moved the buffer, so the pointer is taken again.
    header = buffer_.data() + start_;
    // Callers reuse one entry across calls; the reset keeps old values out of the new record.
    entry = ZipEntry{};
    entry.flags = u16(header + 8);
    entry.method = u16(header + 10);
    entry.crc32 = u32(header + 16);
    entry.compressed_size = u32(header + 20);
    entry.uncompressed_size = u32(header + 24);
    entry.local_header_offset = u32(header + 42);
    entry.raw_name.assign(reinterpret_cast<const char*>(header + central_fixed), name_length);
    // ZIP64: the fields that hold all ones come from the extra field, in this order.
    const unsigned char* extra = header + central_fixed + name_length;
    bool zip64_read = false;
    // The extra area is a run of fields, each with a 2-byte id, a 2-byte length and its data.
    // Fewer than 4 bytes left over at the end are ignored.
    for (std::size_t at = 0; at + 4 <= extra_length;) {
        const std::uint16_t id = u16(extra + at);
        const std::size_t length = u16(extra + at + 2);
        // A field that claims to run past the area ends the scan. If it was the ZIP64 field,
        // zip64_read stays false and values of all ones are rejected below.
        if (at + 4 + length > extra_length)
            break;
        if (id == 0x0001) {
            zip64_read = true;
            const unsigned char* field = extra + at + 4;
            std::size_t used = 0;
            for (std::uint64_t* value : {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset}) {
                // A value that fits in 32 bits has no slot in the field and uses up none of it. If
                // only the compressed size and the offset are all ones, they come from bytes 0-7
                // and 8-15.
                if (*value != 0xFFFFFFFFu)
                    continue;
                if (used + 8 > length) {
                    error = "damaged ZIP64 extra field";
                    return false;
                }
                *value = u64(field + used);
                used += 8;
            }
        }
        at += 4 + length;
    }
    // All ones only says that the value is in the ZIP64 field. Without that field the size is
    // unknown, and taking it as 4 GiB would let an entry write that much before its end is checked.
    if (!zip64_read
        && (entry.uncompressed_size == 0xFFFFFFFFu || entry.compressed_size == 0xFFFFFFFFu
            || entry.local_header_offset == 0xFFFFFFFFu)) {
        error = "a ZIP entry's size or offset is in a ZIP64 field that is not there";
        return false;
    }
    // start_ and read_ advance together, because fill works out its file position from read_ plus
    // the unread bytes. Everything needed from the record has been copied into the entry by now.
    start_ += record_length;
    read_ += record_length;
    ++seen_;
    const auto name = decode_zip_name(entry.raw_name, (entry.flags & 0x0800) != 0);
    if (!name) {
        error = "an entry name is not valid UTF-8 though the archive says it is";
        return false;
    }
    entry.name = *name;
    return true;
}

std::optional<std::uint64_t> check_local_header(FileReader& archive, const ZipEntry& entry, std::string& error)
{
    unsigned char header[local_fixed];
    if (!archive.read_at(static_cast<std::int64_t>(entry.local_header_offset), header, sizeof header)
        || u32(header) != local_signature) {
        error = entry.name + ": no local header where the directory says";
        return std::nullopt;
    }
    const std::uint16_t flags = u16(header + 6);
    const std::size_t name_length = u16(header + 26);
    const std::size_t extra_length = u16(header + 28);
    // Returning std::nullopt lets each check below set the message and leave in a single return
    // statement.
    const auto disagrees = [&](const char* what) {
        error = entry.name + ": the local header disagrees with the central directory (" + what + ")";
        return std::nullopt;
    };
    if (u16(header + 8) != entry.method)
        return disagrees("method");
    // 0x0041 covers the two flag bits that is_encrypted() tests, and 0x0008 says whether a data
    // descriptor follows. Other bits may differ; decoding goes by the directory's flags.
    if ((flags & 0x0041) != (entry.flags & 0x0041) || (flags & 0x0008) != (entry.flags & 0x0008))
        return disagrees("flags");
    std::string name(name_length, '\0');
    if (name_length > 0 && !archive.read_at(static_cast<std::int64_t>(entry.local_header_offset + local_fixed),
                                            name.data(), name.size()))
        return disagrees("name");
    // The stored bytes are compared, not the decoded names, so differing bytes fail even if they
    // would look alike.
    if (name != entry.raw_name)
        return disagrees("name");
    if ((flags & 0x0008) == 0) {
        const std::uint32_t compressed = u32(header + 18);
        const std::uint32_t uncompressed = u32(header + 22);
        if (u32(header + 14) != entry.crc32)
            return disagrees("checksum");
        // All ones refers to the local ZIP64 field, which is not read here, so the directory's
        // size stands without a comparison.
        if ((compressed != 0xFFFFFFFFu && compressed != entry.compressed_size)
            || (uncompressed != 0xFFFFFFFFu && uncompressed != entry.uncompressed_size))
            return disagrees("sizes");
    }
    // The name and extra lengths must be those of the local header, whose extra area may differ in
    // length from the directory's. An entry at 1000 with an 8-byte name and 20 extra bytes has its
    // data at 1000 + 30 + 8 + 20 = 1058.
    return entry.local_header_offset + local_fixed + name_length + extra_length;
}

// Holds the decoding state of one entry. Input flows from the file into `input`, is handed to the
// decoder through `pending`, and comes out in `output`; stored data skips the last step. The entry
// is a copy, the file a reference.
struct ZipEntryReader::State {
    State(FileReader& f, const ZipEntry& e, std::uint64_t offset)
        : file(f), entry(e), next_input(offset), input_left(e.compressed_size), input(data_block), output(data_block)
    {
    }
    ~State()
    {
        // zlib and bzip2 are closed only if their init succeeded. lzma_end needs no such flag,
        // since LZMA_STREAM_INIT makes it valid on a stream that was not started.
        if (zlib_started)
            inflateEnd(&zlib);
        if (bzip2_started)
            BZ2_bzDecompressEnd(&bzip2);
        lzma_end(&lzma);
    }

    FileReader& file;
    ZipEntry entry;
    std::uint64_t next_input;
    // Compressed bytes not yet read from the file, without those still in `pending`. It caps each
    // read, so input stops at the entry's end and does not run into what follows.
    std::uint64_t input_left;
    std::vector<char> input;
    std::vector<char> output;
    std::string_view pending;  // input read but not yet given to the decoder
    // ZipEntryReader::read updates crc and produced after it has accepted a block; decode only
    // reads produced.
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    bool started = false;
    bool ended = false;
    z_stream zlib{};
    bool zlib_started = false;
#ifdef VELMORA_HAVE_ISAL
    // ISA-L inflates raw deflate about twice as fast as zlib.
    std::unique_ptr<inflate_state> isal;
#endif
    bz_stream bzip2{};
    bool bzip2_started = false;
    lzma_stream lzma = LZMA_STREAM_INIT;

    // Refills only once `pending` is used up, since a refill overwrites the buffer it points into.
    // Returning true with `pending` still empty means that the entry's input is exhausted.
    bool read_input(std::string& error)
    {
        if (!pending.empty() || input_left == 0)
            return true;
        const std::size_t amount = static_cast<std::size_t>(std::min<std::uint64_t>(input_left, input.size()));
        if (!file.read_at(static_cast<std::int64_t>(next_input), input.data(), amount)) {
            error = file.error();
            return false;
        }
        next_input += amount;
        input_left -= amount;
        pending = std::string_view(input.data(), amount);
        return true;
    }

    // Sets up the decoder for the entry's method. The first read calls it, so a failure is
    // reported through read and not from the constructor.
    bool start(std::string& error)
    {
        started = true;
        switch (entry.method) {
        case 0:
            // Stored bytes are passed on unchanged, so the two recorded sizes have to be equal.
            if (entry.compressed_size != entry.uncompressed_size) {
                error = "a stored entry whose sizes differ";
                return false;
            }
            return true;
        case 8:
            // Both inflaters work in a fixed state of their own with a 32 KiB window, whatever the data.
#ifdef VELMORA_HAVE_ISAL
            isal = std::make_unique<inflate_state>();
            isal_inflate_init(isal.get());
            // This mode means raw deflate without a wrapper and without a checksum by ISA-L; read
            // computes the CRC-32 itself.
            isal->crc_flag = ISAL_DEFLATE;
            return true;
#else
            // Negative window bits select raw deflate, as ZIP entries carry no zlib header. The
            // result is checked after the switch, and the flag also tells the destructor whether
            // to call inflateEnd.
            zlib_started = inflateInit2(&zlib, -MAX_WBITS) == Z_OK;
            break;
#endif
        case 12:
            // The format caps a block at 900 kB, so the decoder never takes more than about 3.7 MB.
            bzip2_started = BZ2_bzDecompressInit(&bzip2, 0, 0) == BZ_OK;
            if (!bzip2_started) {
                error = "the bzip2 decoder cannot start";
                return false;
            }
            return true;
        case 14: {
            // LZMA in ZIP: a 2-byte version, a 2-byte properties size, then the properties.
            unsigned char header[4 + 5];
            if (input_left < sizeof header || !file.read_at(static_cast<std::int64_t>(next_input), header, sizeof header)
                || u16(header + 2) != 5) {
                error = "damaged LZMA header";
                return false;
            }
            // The 9 header bytes count towards the compressed size, so both counters move past
            // them before the decoder gets its first input.
            next_input += sizeof header;
            input_left -= sizeof header;
            // liblzma expects the filter list to end with an LZMA_VLI_UNKNOWN entry.
            lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
            if (lzma_properties_decode(&filters[0], nullptr, header + 4, 5) != LZMA_OK) {
                error = "damaged LZMA properties";
                return false;
            }
            // liblzma allocates the options with malloc; they go with this scope.
            const std::unique_ptr<void, decltype(&free)> options(filters[0].options, &free);
            // lzma_raw_decoder takes no memory limit: the dictionary is checked here instead.
            const std::uint32_t dictionary = static_cast<const lzma_options_lzma*>(filters[0].options)->dict_size;
            if (dictionary > lzma_dictionary_limit) {
                // Rounds up to whole MiB, so a dictionary one byte over the limit reads as 257 and
                // not as 256 MiB. The 64-bit sum cannot overflow for sizes close to 4 GiB.
                error = "the LZMA dictionary of " + std::to_string((std::uint64_t{dictionary} + (1u << 20) - 1) >> 20)
                        + " MiB is larger than the " + std::to_string(lzma_dictionary_limit >> 20)
                        + " MiB the installer allows";
                return false;
            }
            const lzma_ret made = lzma_raw_decoder(&lzma, filters);
            if (made != LZMA_OK) {
                error = "the LZMA decoder cannot start";
                return false;
            }
            return true;
        }
        default:
            error = "unsupported compression method " + std::to_string(entry.method);
            return false;
        }
        if (!zlib_started) {
            error = "the deflate decoder cannot start";
            return false;
        }
        return true;
    }

    // The next block of the entry's content; sets `ended` at the end of its data.
    bool decode(std::string_view& block, std::string& error)
    {
        std::size_t size = 0;
        block = {};
        if (entry.method == 0) {
            // Stored data is handed out from the input buffer as it is.
            if (!read_input(error))
                return false;
            // The view points into `input` and holds until the next call refills that buffer.
            block = pending;
            pending = {};
            // An empty stored entry gets here with no input at all and ends on its first call.
            ended = input_left == 0;
            return true;
        }
        // The decoder may write one byte more than the directory leaves room for and no more:
        // that byte is enough to know the entry runs over, so a bomb is stopped as soon as it
        // passes its recorded size instead of being inflated in whole blocks.
        const std::uint64_t remaining = entry.uncompressed_size - produced;
        // With 10 bytes remaining the room is 11. With 0 remaining it is still 1, which lets a
        // decoder run on to its end marker.
        const std::size_t room =
            remaining >= output.size() ? output.size() : static_cast<std::size_t>(remaining) + 1;
        // A decoder may take input without giving output yet, so the loop goes on until there is
        // some output or the data ends.
        while (size == 0 && !ended) {
            if (!read_input(error))
                return false;
            // Taken before the decoder runs: true means that this round has no input to offer and
            // no later round will.
            const bool input_done = input_left == 0 && pending.empty();
            std::size_t consumed = 0;
#ifdef VELMORA_HAVE_ISAL
            if (entry.method == 8) {
                isal->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(pending.data()));
                isal->avail_in = static_cast<uint32_t>(pending.size());
                isal->next_out = reinterpret_cast<uint8_t*>(output.data());
                isal->avail_out = static_cast<uint32_t>(room);
                const int status = isal_inflate(isal.get());
                consumed = pending.size() - isal->avail_in;
                size = room - isal->avail_out;
                if (status != ISAL_DECOMP_OK) {
                    error = "damaged deflate data";
                    return false;
                }
                // The end of the stream shows in block_state, not in the returned status.
                ended = isal->block_state == ISAL_BLOCK_FINISH;
            } else
#endif
            if (entry.method == 8) {
                zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pending.data()));
                zlib.avail_in = static_cast<uInt>(pending.size());
                zlib.next_out = reinterpret_cast<Bytef*>(output.data());
                zlib.avail_out = static_cast<uInt>(room);
                const int status = inflate(&zlib, Z_NO_FLUSH);
                consumed = pending.size() - zlib.avail_in;
                size = room - zlib.avail_out;
                // Z_BUF_ERROR says that inflate could make no progress. It is tolerated while
                // input is still to come; once the input is used up it counts as damage.
                if (status == Z_STREAM_END)
                    ended = true;
                else if (status != Z_OK && !(status == Z_BUF_ERROR && size == 0 && consumed == 0 && !input_done)) {
                    error = "damaged deflate data";
                    return false;
                }
            } else if (entry.method == 12) {
                bzip2.next_in = const_cast<char*>(pending.data());
                bzip2.avail_in = static_cast<unsigned>(pending.size());
                bzip2.next_out = output.data();
                bzip2.avail_out = static_cast<unsigned>(room);
                const int status = BZ2_bzDecompress(&bzip2);
                consumed = pending.size() - bzip2.avail_in;
                size = room - bzip2.avail_out;
                // BZ2_bzDecompress also answers BZ_OK when it has run out of input, so truncated
                // data is caught by the progress check after the decoders.
                if (status == BZ_STREAM_END)
                    ended = true;
                else if (status != BZ_OK) {
                    error = "damaged bzip2 data";
                    return false;
                }
            } else {
                lzma.next_in = reinterpret_cast<const uint8_t*>(pending.data());
                lzma.avail_in = pending.size();
                lzma.next_out = reinterpret_cast<uint8_t*>(output.data());
                lzma.avail_out = room;
                const lzma_ret status = lzma_code(&lzma, LZMA_RUN);
                consumed = pending.size() - lzma.avail_in;
                size = room - lzma.avail_out;
                // LZMA_BUF_ERROR only reports a lack of progress and is left to the check below.
                // Flag 0x0002 says that the data has an end marker; without it, reaching the
                // recorded size is the end. Here produced does not yet include this block, hence
                // produced + size.
                if (status == LZMA_STREAM_END)
                    ended = true;
                else if (status != LZMA_OK && status != LZMA_BUF_ERROR) {
                    error = "damaged LZMA data";
                    return false;
                }
                // Without an end marker the data ends at the recorded size.
                if (produced + size == entry.uncompressed_size && (entry.flags & 0x0002) == 0)
                    ended = true;
            }
            // Input the decoder left over, for instance because the output room was full, stays
            // for the next round.
            pending.remove_prefix(consumed);
            // Without this check, truncated data would keep the loop running forever, with nothing
            // going in and nothing coming out.
            if (!ended && size == 0 && consumed == 0 && input_done) {
                error = "the data ends too early";
                return false;
            }
        }
        block = std::string_view(output.data(), size);
        return true;
    }
};

// Nothing is read yet. data_offset must be the first byte of the entry's data, as
// check_local_header returns it.
ZipEntryReader::ZipEntryReader(FileReader& archive, const ZipEntry& entry, std::uint64_t data_offset)
    : state_(std::make_unique<State>(archive, entry, data_offset))
{
}

// Defined here because destroying the unique_ptr needs the complete State type.
ZipEntryReader::~ZipEntryReader() = default;

// Repeats decode until it yields bytes, so an empty block with a true result can only mean the end
// of the entry. A block is a view into the reader's buffers and is valid until the next call.
bool ZipEntryReader::read(std::string_view& block, std::string& error)
{
    State& s = *state_;
    block = {};
    if (!s.started && !s.start(error))
        return false;
    while (!s.ended) {
        std::string_view data;
        if (!s.decode(data, error))
            return false;
        // For an entry recorded as 10 bytes, an 11-byte block fails here before it is counted or
        // handed out.
        if (data.size() > s.entry.uncompressed_size - s.produced) {
            error = "more data than the directory records";
            return false;
        }
        if (!data.empty()) {
            s.crc = update_crc32(s.crc, data.data(), data.size());
            s.produced += data.size();
            // Content goes out before the final checks have run. They happen on the call that
            // returns the empty block, so the caller must read up to that point before relying on
            // the data.
            block = data;
            return true;
        }
    }
    // Reached once the data has ended. The size is compared first, so truncated content is
    // reported as such and not as a checksum error.
    if (s.produced != s.entry.uncompressed_size) {
        error = "less data than the directory records";
        return false;
    }
    if (s.crc != s.entry.crc32) {
        error = "CRC-32 mismatch";
        return false;
    }
    return true;
}

}  // namespace velmora
