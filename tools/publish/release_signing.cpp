#include "tools/publish/release_signing.h"

#include "installer/base/base64.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <functional>
#include <variant>
#include <iterator>
#include <memory>

namespace velmora {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey read_private_key(const std::string& pem)
{
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

std::optional<std::string> raw_public_key(EVP_PKEY* key)
{
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 || size != 32)
        return std::nullopt;
    return raw;
}

}  // namespace

std::optional<ReleaseKeyPair> generate_release_key()
{
    const std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1)
        return std::nullopt;
    const Pkey key(made);
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    const auto raw = raw_public_key(key.get());
    if (!raw || size <= 0)
        return std::nullopt;
    return ReleaseKeyPair{std::string(data, static_cast<std::size_t>(size)), base64_encode(*raw), release_key_id(*raw)};
}

std::optional<std::string> public_key_of(const std::string& private_pem)
{
    const Pkey key = read_private_key(private_pem);
    const auto raw = key ? raw_public_key(key.get()) : std::nullopt;
    if (!raw)
        return std::nullopt;
    return base64_encode(*raw);
}

namespace {

// The key's signature over the form `form_of(its id)` makes, or the failure's description.
std::variant<KeySignature, std::string> signature_by(const std::string& private_pem,
                                                     const std::function<std::string(const std::string&)>& form_of)
{
    const Pkey key = read_private_key(private_pem);
    if (!key)
        return std::string("the key is not an Ed25519 private key in PEM");
    const auto raw = raw_public_key(key.get());
    if (!raw)
        return std::string("the key has no public half");
    const std::string id = release_key_id(*raw);
    const std::string message = form_of(id);
    const std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                          reinterpret_cast<const unsigned char*>(message.data()), message.size())
               != 1
        || size != 64)
        return std::string("OpenSSL could not sign");
    return KeySignature{id, signature};
}

// Puts `signature` into `list`, in place of one by the same key.
void put(std::vector<KeySignature>& list, KeySignature signature)
{
    std::erase_if(list, [&](const KeySignature& kept) { return kept.key_id == signature.key_id; });
    list.push_back(std::move(signature));
}

}  // namespace

std::optional<std::string> sign_release_index(ReleaseIndex& index, const std::string& private_pem)
{
    auto made = signature_by(private_pem, [&](const std::string& id) { return signed_form(index, id); });
    if (auto* failure = std::get_if<std::string>(&made))
        return *failure;
    KeySignature& signature = std::get<KeySignature>(made);
    index.key_id = signature.key_id;
    index.signature = std::move(signature.signature);
    return std::nullopt;
}

std::optional<std::string> add_index_signature(ReleaseIndex& index, const std::string& private_pem)
{
    if (index.signature.empty())
        return sign_release_index(index, private_pem);
    auto made = signature_by(private_pem, [&](const std::string& id) { return signed_form(index, id); });
    if (auto* failure = std::get_if<std::string>(&made))
        return *failure;
    KeySignature& signature = std::get<KeySignature>(made);
    if (signature.key_id == index.key_id)
        index.signature = std::move(signature.signature);
    else
        put(index.more_signatures, std::move(signature));
    return std::nullopt;
}

std::optional<std::string> sign_root(RootDocument& root, const std::string& private_pem)
{
    const std::string form = root_signed_form(root);
    auto made = signature_by(private_pem, [&](const std::string&) { return form; });
    if (auto* failure = std::get_if<std::string>(&made))
        return *failure;
    put(root.signatures, std::move(std::get<KeySignature>(made)));
    return std::nullopt;
}

std::optional<std::string> sign_timestamp(TimestampDocument& timestamp, const std::string& private_pem)
{
    const std::string form = timestamp_signed_form(timestamp);
    auto made = signature_by(private_pem, [&](const std::string&) { return form; });
    if (auto* failure = std::get_if<std::string>(&made))
        return *failure;
    put(timestamp.signatures, std::move(std::get<KeySignature>(made)));
    return std::nullopt;
}

UnsignedIndex index_release_folder(const std::filesystem::path& release_dir, std::uint64_t release,
                                   std::int64_t expires)
{
    UnsignedIndex result;
    ReleaseIndex index;
    index.release = release;
    index.expires = expires;
    for (const std::string& name : required_signed_documents()) {
        std::ifstream file(release_dir / name, std::ios::binary);
        if (!file.is_open()) {
            result.error = "cannot open " + (release_dir / name).string();
            return result;
        }
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad()) {
            result.error = "cannot read " + (release_dir / name).string();
            return result;
        }
        index.documents.emplace(name, SignedDocument{sha256_of_bytes(bytes), bytes.size()});
    }
    result.index = std::move(index);
    return result;
}

}  // namespace velmora
