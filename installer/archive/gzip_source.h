#pragma once

#include "installer/files/file_reader.h"

#include <memory>
#include <string>

namespace velmora {

/// Streams the decompressed bytes of a gzip file (one or more members) block by block, with
/// each member's CRC-32 and length checked against its trailer. ISA-L inflates where it is
/// installed, zlib elsewhere; memory stays at two fixed blocks whatever the file's size.
class GzipSource {
public:
    /// Which inflater: the fastest this build has (ISA-L where installed), or zlib.
    enum class Inflater { fastest, zlib };

    explicit GzipSource(FileReader& file, Inflater inflater = Inflater::fastest);
    ~GzipSource();
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    /// The failure to read the file or to recognise gzip data, if any.
    const std::string& open_error() const { return open_error_; }

    /// The next decompressed block; 0 at the end of the last member, -1 on a failure (see error()).
    long read(const void** block);
    const std::string& error() const { return error_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string open_error_;
    std::string error_;
};

}  // namespace velmora
