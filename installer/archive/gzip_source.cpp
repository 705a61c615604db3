#include "installer/archive/gzip_source.h"

#ifdef VELMORA_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <vector>

namespace velmora {

namespace {

constexpr std::size_t output_block = 1024 * 1024;

bool is_gzip_magic(const unsigned char* data, std::size_t size)
{
    return size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

// One gzip member at a time: fed input, it inflates into the caller's block.
class MemberInflater {
public:
    virtual ~MemberInflater() = default;
    virtual void start() = 0;
    virtual void feed(const unsigned char* data, std::size_t size) = 0;
    virtual std::size_t input_left() const = 0;
    virtual const unsigned char* input() const = 0;
    // False with `error` on damaged data or a checksum or length mismatch.
    virtual bool run(unsigned char* out, std::size_t size, std::size_t& produced, bool& member_end,
                     std::string& error) = 0;
};

#ifdef VELMORA_HAVE_ISAL
// ISA-L: about twice as fast as zlib.
class IsalInflater final : public MemberInflater {
public:
    IsalInflater() { start(); }
    void start() override
    {
        isal_inflate_init(&z_);
        z_.crc_flag = ISAL_GZIP;
    }
    void feed(const unsigned char* data, std::size_t size) override
    {
        z_.next_in = const_cast<uint8_t*>(data);
        z_.avail_in = static_cast<uint32_t>(size);
    }
    std::size_t input_left() const override { return z_.avail_in; }
    const unsigned char* input() const override { return z_.next_in; }
    bool run(unsigned char* out, std::size_t size, std::size_t& produced, bool& member_end,
             std::string& error) override
    {
        z_.next_out = out;
        z_.avail_out = static_cast<uint32_t>(size);
        const int status = isal_inflate(&z_);
        produced = size - z_.avail_out;
        if (status != ISAL_DECOMP_OK) {
            error = status == ISAL_INCORRECT_CHECKSUM ? "gzip checksum mismatch" : "damaged gzip data";
            return false;
        }
        member_end = z_.block_state == ISAL_BLOCK_FINISH;
        return true;
    }

private:
    inflate_state z_{};
};
#endif

// zlib, asked to read the gzip wrapper, checks each member's CRC-32 and length itself.
class ZlibInflater final : public MemberInflater {
public:
    ZlibInflater() { inflateInit2(&z_, 16 + MAX_WBITS); }
    ~ZlibInflater() override { inflateEnd(&z_); }
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;
    void start() override { inflateReset(&z_); }
    void feed(const unsigned char* data, std::size_t size) override
    {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(size);
    }
    std::size_t input_left() const override { return z_.avail_in; }
    const unsigned char* input() const override { return z_.next_in; }
    bool run(unsigned char* out, std::size_t size, std::size_t& produced, bool& member_end,
             std::string& error) override
    {
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(size);
        const int status = inflate(&z_, Z_NO_FLUSH);
        produced = size - z_.avail_out;
        member_end = status == Z_STREAM_END;
        if (status == Z_OK || status == Z_STREAM_END || (status == Z_BUF_ERROR && z_.avail_in == 0))
            return true;
        error = status == Z_DATA_ERROR && z_.msg != nullptr && std::string(z_.msg) == "incorrect data check"
                    ? "gzip checksum mismatch"
                    : "damaged gzip data";
        return false;
    }

private:
    z_stream z_{};
};

std::unique_ptr<MemberInflater> make_inflater(GzipSource::Inflater which)
{
#ifdef VELMORA_HAVE_ISAL
    if (which == GzipSource::Inflater::fastest)
        return std::make_unique<IsalInflater>();
#endif
    (void)which;
    return std::make_unique<ZlibInflater>();
}

}  // namespace

struct GzipSource::State {
    State(FileReader& f, GzipSource::Inflater which) : file(f), inflater_owner(make_inflater(which)), output(output_block)
    {
    }
    FileReader& file;
    std::unique_ptr<MemberInflater> inflater_owner;
    MemberInflater& inflater = *inflater_owner;
    std::vector<unsigned char> output;
    std::string_view pending;  // input not yet handed to the inflater
    unsigned char carried[2] = {};  // the start of the next member, kept over a read of the file
    bool input_ended = false;
    bool finished = false;

    // Hands the inflater more input when it has none; false on a read error.
    bool refill(std::string& error)
    {
        if (inflater.input_left() > 0)
            return true;
        if (pending.empty() && !input_ended) {
            if (!file.read(pending)) {
                error = file.error();
                return false;
            }
            input_ended = pending.empty();
        }
        if (!pending.empty()) {
            inflater.feed(reinterpret_cast<const unsigned char*>(pending.data()), pending.size());
            pending = {};
        }
        return true;
    }

    // After a member: whether another one follows, its first bytes then handed to the inflater.
    // The two magic bytes may be split across reads of the file (the member ended one byte
    // before a block boundary), or lie wholly in the next block; a read of the file replaces
    // the block the inflater was reading, so the bytes left of it are carried over first.
    // Anything else after a member ends the stream and is ignored, as gzip does.
    bool next_member(bool& another, std::string& error)
    {
        std::size_t have = inflater.input_left();
        if (have >= 2) {
            another = is_gzip_magic(inflater.input(), have);
            if (another) {
                const unsigned char* rest = inflater.input();
                inflater.start();
                inflater.feed(rest, have);
            }
            return true;
        }
        if (have == 1)
            carried[0] = inflater.input()[0];
        while (have < 2 && !input_ended) {
            if (pending.empty()) {
                if (!file.read(pending)) {
                    error = file.error();
                    return false;
                }
                input_ended = pending.empty();
            }
            const std::size_t taken = std::min(pending.size(), 2 - have);
            std::copy_n(pending.data(), taken, carried + have);
            have += taken;
            pending.remove_prefix(taken);
        }
        another = is_gzip_magic(carried, have);
        if (another) {
            // The inflater reads the carried bytes, then refill() hands it the rest of the block.
            inflater.start();
            inflater.feed(carried, have);
        }
        return true;
    }
};

GzipSource::GzipSource(FileReader& file, Inflater inflater) : state_(std::make_unique<State>(file, inflater))
{
    if (!file.is_open()) {
        open_error_ = file.error();
        return;
    }
    std::string_view first;
    if (!file.read(first)) {
        open_error_ = file.error();
        return;
    }
    if (!is_gzip_magic(reinterpret_cast<const unsigned char*>(first.data()), first.size())) {
        open_error_ = "the archive is not gzip-compressed";
        return;
    }
    state_->pending = first;
}

GzipSource::~GzipSource() = default;

long GzipSource::read(const void** block)
{
    State& s = *state_;
    for (;;) {
        if (s.finished)
            return 0;
        if (!s.refill(error_))
            return -1;
        std::size_t produced = 0;
        bool member_end = false;
        if (!s.inflater.run(s.output.data(), s.output.size(), produced, member_end, error_))
            return -1;
        if (member_end) {
            bool another = false;
            if (!s.next_member(another, error_))
                return -1;
            s.finished = !another;
        } else if (produced == 0 && s.inflater.input_left() == 0 && s.pending.empty() && s.input_ended) {
            error_ = "truncated gzip data";
            return -1;
        }
        if (produced > 0) {
            *block = s.output.data();
            return static_cast<long>(produced);
        }
    }
}

}  // namespace velmora
