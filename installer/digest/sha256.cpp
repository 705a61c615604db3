#include "installer/digest/sha256.h"

#include "installer/base/hex.h"

#include <openssl/evp.h>

namespace velmora {

void Sha256::Deleter::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes)
{
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::string Sha256::hex_digest()
{
    return hex_text(bytes_digest());
}

Sha256Bytes Sha256::bytes_digest()
{
    Sha256Bytes digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    return digest;
}

std::string hex_text(const Sha256Bytes& digest)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text.push_back(hex[byte >> 4]);
        text.push_back(hex[byte & 0xf]);
    }
    return text;
}

std::optional<Sha256Bytes> sha256_from_hex(std::string_view text)
{
    Sha256Bytes digest{};
    if (text.size() != digest.size() * 2)
        return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hex_digit_value(static_cast<unsigned char>(text[2 * i]));
        const int low = hex_digit_value(static_cast<unsigned char>(text[2 * i + 1]));
        if (high < 0 || low < 0)
            return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

Sha256Bytes sha256_bytes(std::string_view bytes)
{
    Sha256 digest;
    digest.update(bytes);
    return digest.bytes_digest();
}

}  // namespace velmora
