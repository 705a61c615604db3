#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace velmora {

/// A SHA-256 digest as its 32 bytes: what is kept per chunk, where a text would be twice the size.
using Sha256Bytes = std::array<std::uint8_t, 32>;

/// An incremental SHA-256 digest.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    /// The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string hex_digest();
    /// The digest as its bytes; the object is spent afterwards.
    Sha256Bytes bytes_digest();

private:
    struct Deleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Deleter> context_;
};

/// 64 lower-case hexadecimal digits.
std::string hex_text(const Sha256Bytes& digest);

/// The bytes of a digest spelled as 64 hexadecimal digits (either case); none for anything else.
std::optional<Sha256Bytes> sha256_from_hex(std::string_view text);

/// The digest of `bytes` in one go.
Sha256Bytes sha256_bytes(std::string_view bytes);

}  // namespace velmora
