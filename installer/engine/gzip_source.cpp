#include "installer/engine/gzip_source.h"

#include "installer/engine/file_reader.h"

#include <isa-l/igzip_lib.h>

#include <cstring>
#include <vector>

namespace velmora {

namespace {

constexpr std::size_t output_block = 1024 * 1024;

}  // namespace

struct GzipSource::State {
    explicit State(const std::filesystem::path& path) : file(path), output(output_block) {}
    FileReader file;
    inflate_state inflater{};
    std::vector<unsigned char> output;
    std::string_view pending;  // input not yet handed to the inflater
    bool input_ended = false;
    bool finished = false;
};

GzipSource::GzipSource(const std::filesystem::path& path) : state_(std::make_unique<State>(path))
{
    if (!state_->file.is_open()) {
        open_error_ = "cannot open " + path.string() + ": " + state_->file.error();
        return;
    }
    std::string_view first;
    if (!state_->file.read(first)) {
        open_error_ = state_->file.error();
        return;
    }
    if (first.size() < 2 || static_cast<unsigned char>(first[0]) != 0x1f || static_cast<unsigned char>(first[1]) != 0x8b) {
        open_error_ = "the archive is not gzip-compressed";
        return;
    }
    state_->pending = first;
    state_->input_ended = first.empty();
    isal_inflate_init(&state_->inflater);
    state_->inflater.crc_flag = ISAL_GZIP;
}

GzipSource::~GzipSource() = default;

long GzipSource::read(const void** block)
{
    State& s = *state_;
    inflate_state& z = s.inflater;
    for (;;) {
        if (s.finished)
            return 0;
        if (z.avail_in == 0 && s.pending.empty() && !s.input_ended) {
            if (!s.file.read(s.pending)) {
                error_ = s.file.error();
                return -1;
            }
            s.input_ended = s.pending.empty();
        }
        if (z.avail_in == 0 && !s.pending.empty()) {
            z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(s.pending.data()));
            z.avail_in = static_cast<uint32_t>(s.pending.size());
            s.pending = {};
        }
        z.next_out = s.output.data();
        z.avail_out = static_cast<uint32_t>(s.output.size());
        const int status = isal_inflate(&z);
        if (status != ISAL_DECOMP_OK) {
            error_ = status == ISAL_INCORRECT_CHECKSUM ? "gzip checksum mismatch" : "damaged gzip data";
            return -1;
        }
        const std::size_t produced = s.output.size() - z.avail_out;
        if (z.block_state == ISAL_BLOCK_FINISH) {
            // Another member may follow; anything else after the last member is ignored, as gzip does.
            uint8_t* rest = z.next_in;
            uint32_t rest_size = z.avail_in;
            if (rest_size == 0 && s.pending.empty() && !s.input_ended) {
                if (!s.file.read(s.pending)) {
                    error_ = s.file.error();
                    return -1;
                }
                s.input_ended = s.pending.empty();
            }
            if (rest_size == 0 && !s.pending.empty()) {
                rest = reinterpret_cast<uint8_t*>(const_cast<char*>(s.pending.data()));
                rest_size = static_cast<uint32_t>(s.pending.size());
                s.pending = {};
            }
            if (rest_size >= 2 && rest[0] == 0x1f && rest[1] == 0x8b) {
                isal_inflate_reset(&z);
                z.crc_flag = ISAL_GZIP;
                z.next_in = rest;
                z.avail_in = rest_size;
            } else {
                s.finished = true;
            }
        } else if (produced == 0 && z.avail_in == 0 && s.pending.empty() && s.input_ended) {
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
