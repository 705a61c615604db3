#pragma once

#include <memory>
#include <string>
#include <string_view>

struct x509_store_st;

namespace velmora {

/// The root certificates the installer trusts, parsed once and shared by every connection.
class TrustStore {
public:
    /// Parses every certificate of a PEM text; the store is empty when none can be read.
    explicit TrustStore(std::string_view pem);
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    /// The roots that ship inside the installer.
    static std::shared_ptr<const TrustStore> built_in();

    /// Reads a PEM file; an unreadable file gives an empty store, so nothing verifies.
    static std::shared_ptr<const TrustStore> from_file(const std::string& pem_path);

    /// A new reference to the parsed store, for an OpenSSL context to own.
    x509_store_st* share() const;

private:
    x509_store_st* store_;
};

}  // namespace velmora
