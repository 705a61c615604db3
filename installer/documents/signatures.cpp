#include "installer/documents/signatures.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace velmora {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool signature_holds(std::string_view public_key, std::string_view message, std::string_view signature)
{
    if (public_key.size() != public_key_size || signature.size() != signature_size)
        return false;
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()));
    const std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size())
           == 1;
}

std::set<std::string> valid_signers(const PublicKeys& keys, const Role& role,
                                    const std::vector<KeySignature>& signatures,
                                    const std::function<std::string(const std::string&)>& form_of)
{
    std::set<std::string> signers;
    for (const KeySignature& signature : signatures) {
        if (signers.contains(signature.key_id)
            || std::find(role.key_ids.begin(), role.key_ids.end(), signature.key_id) == role.key_ids.end())
            continue;
        const auto key = keys.find(signature.key_id);
        if (key != keys.end() && signature_holds(key->second, form_of(signature.key_id), signature.signature))
            signers.insert(signature.key_id);
    }
    return signers;
}

std::optional<Failure> threshold_refusal(const PublicKeys& keys, const Role& role, std::string_view role_name,
                                         const std::vector<KeySignature>& signatures,
                                         const std::function<std::string(const std::string&)>& form_of,
                                         std::string_view what, std::string_view trusted_by)
{
    const std::set<std::string> signers = valid_signers(keys, role, signatures, form_of);
    if (signers.size() >= role.threshold)
        return std::nullopt;
    const bool any_of_the_role = std::any_of(signatures.begin(), signatures.end(), [&](const KeySignature& s) {
        return std::find(role.key_ids.begin(), role.key_ids.end(), s.key_id) != role.key_ids.end();
    });
    std::string reason(what);
    if (!any_of_the_role && !signatures.empty()) {
        std::string ids;
        for (const KeySignature& signature : signatures)
            ids += (ids.empty() ? "" : ", ") + signature.key_id;
        reason.append(" is signed only by ").append(ids).append(", which ").append(trusted_by);
        return Failure{reason.append(" does not trust as ").append(role_name).append(" keys")};
    }
    reason.append(" has ").append(std::to_string(signers.size())).append(" of the ");
    reason.append(std::to_string(role.threshold)).append(" valid signatures ").append(trusted_by);
    return Failure{reason.append(" requires of its ").append(role_name).append(" keys")};
}

}  // namespace velmora
