#include "installer/server/trust_store.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

extern const unsigned char velmora_ca_bundle[];
extern const std::size_t velmora_ca_bundle_size;

namespace velmora {

TrustStore::TrustStore(std::string_view pem) : store_(X509_STORE_new())
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio || store_ == nullptr)
        return;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store_, cert);
        X509_free(cert);
    }
}

TrustStore::~TrustStore()
{
    X509_STORE_free(store_);
}

std::shared_ptr<const TrustStore> TrustStore::built_in()
{
    return std::make_shared<const TrustStore>(
        std::string_view(reinterpret_cast<const char*>(velmora_ca_bundle), velmora_ca_bundle_size));
}

std::shared_ptr<const TrustStore> TrustStore::from_file(const std::string& pem_path)
{
    std::ifstream in(pem_path, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::make_shared<const TrustStore>(pem);
}

x509_store_st* TrustStore::share() const
{
    X509_STORE_up_ref(store_);
    return store_;
}

}  // namespace velmora
