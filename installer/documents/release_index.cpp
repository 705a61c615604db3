#include "installer/documents/release_index.h"

#include "installer/documents/document_parse.h"
#include "installer/documents/internal/strict_json.h"
#include "installer/base/base64.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace velmora {

namespace {

constexpr int index_format = 1;
constexpr std::size_t max_signed_documents = 16;
using strict_json::max_exact_integer;

bool is_lower_hex(std::string_view text, std::size_t size)
{
    if (text.size() != size)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Names a publisher may sign: plain file names, nothing a line of the signed form could hide in.
bool is_document_name(std::string_view name)
{
    if (name.empty() || name.size() > 64 || name.front() == '.')
        return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                           || c == '_' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

ReleaseIndexRead refuse(std::string reason)
{
    return ReleaseIndexRead{std::nullopt, std::move(reason)};
}

}  // namespace

const std::vector<std::string>& required_signed_documents()
{
    static const std::vector<std::string> names{"updater.json", "manifest.json", "java.json"};
    return names;
}

std::string sha256_of_bytes(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

std::string release_key_id(std::string_view raw_public_key)
{
    return sha256_of_bytes(raw_public_key).substr(0, 16);
}

std::string signed_form(const ReleaseIndex& index)
{
    return signed_form(index, index.key_id);
}

std::string signed_form(const ReleaseIndex& index, std::string_view key_id)
{
    std::string form = "velmora-release-index " + std::to_string(index_format) + "\n";
    form += "release " + std::to_string(index.release) + "\n";
    form += "expires " + std::to_string(index.expires) + "\n";
    form += "key " + std::string(key_id) + "\n";
    for (const auto& [name, document] : index.documents)
        form += "document " + name + " " + document.sha256 + " " + std::to_string(document.length) + "\n";
    return form;
}

std::vector<KeySignature> all_signatures(const ReleaseIndex& index)
{
    std::vector<KeySignature> signatures{KeySignature{index.key_id, index.signature}};
    signatures.insert(signatures.end(), index.more_signatures.begin(), index.more_signatures.end());
    return signatures;
}

std::string release_index_text(const ReleaseIndex& index)
{
    nlohmann::ordered_json text;
    text["format"] = index_format;
    text["release"] = index.release;
    text["expires"] = index.expires;
    text["key"] = index.key_id;
    nlohmann::ordered_json documents = nlohmann::ordered_json::object();
    for (const auto& [name, document] : index.documents)
        documents[name] = {{"sha256", document.sha256}, {"length", document.length}};
    text["documents"] = std::move(documents);
    text["signature"] = base64_encode(index.signature);
    // Written only where there are any, so that an index signed with one key reads as before.
    if (!index.more_signatures.empty())
        text["signatures"] = strict_json::signatures_text(index.more_signatures);
    return text.dump(2) + "\n";
}

ReleaseIndexRead read_release_index(std::string_view body)
{
    if (body.size() > max_release_index_size)
        return refuse("the index is larger than " + std::to_string(max_release_index_size) + " bytes");
    const nlohmann::json text = nlohmann::json::parse(body, nullptr, false);
    if (text.is_discarded() || !text.is_object())
        return refuse("the index is not a JSON object");
    const auto member = [&](const char* name) -> const nlohmann::json* {
        const auto found = text.find(name);
        return found == text.end() ? nullptr : &*found;
    };
    const auto* format = member("format");
    if (format == nullptr || !format->is_number_unsigned() || format->get<std::uint64_t>() != index_format)
        return refuse("the index is not of format " + std::to_string(index_format));

    ReleaseIndex index;
    const auto* release = member("release");
    if (release == nullptr || !release->is_number_unsigned() || release->get<std::uint64_t>() > max_exact_integer)
        return refuse("the index has no release number");
    index.release = release->get<std::uint64_t>();

    const auto* expires = member("expires");
    if (expires == nullptr || !expires->is_number_integer() || expires->get<std::int64_t>() < 0
        || static_cast<std::uint64_t>(expires->get<std::int64_t>()) > max_exact_integer)
        return refuse("the index has no expiry time");
    index.expires = expires->get<std::int64_t>();

    const auto* key = member("key");
    if (key == nullptr || !key->is_string() || !is_lower_hex(key->get_ref<const std::string&>(), 16))
        return refuse("the index names no signing key");
    index.key_id = key->get<std::string>();

    const auto* documents = member("documents");
    if (documents == nullptr || !documents->is_object() || documents->size() > max_signed_documents)
        return refuse("the index lists no documents");
    for (const auto& [name, stated] : documents->items()) {
        if (!is_document_name(name))
            return refuse("the index lists a document with an unusable name");
        const auto sha256 = stated.is_object() ? stated.find("sha256") : stated.end();
        const auto length = stated.is_object() ? stated.find("length") : stated.end();
        if (sha256 == stated.end() || !sha256->is_string() || !is_lower_hex(sha256->get_ref<const std::string&>(), 64))
            return refuse("the index gives no digest for " + name);
        if (length == stated.end() || !length->is_number_unsigned() || length->get<std::uint64_t>() > max_document_size)
            return refuse("the index gives no length for " + name);
        index.documents.emplace(name, SignedDocument{sha256->get<std::string>(), length->get<std::uint64_t>()});
    }
    for (const std::string& name : required_signed_documents()) {
        if (!index.documents.contains(name))
            return refuse("the index does not list " + name);
    }

    const auto* signature = member("signature");
    const auto decoded = signature != nullptr && signature->is_string()
                             ? base64_decode(signature->get_ref<const std::string&>())
                             : std::nullopt;
    if (!decoded || decoded->size() != signature_size)
        return refuse("the index's signature is not a Base64 Ed25519 signature");
    index.signature = *decoded;
    if (text.contains("signatures")) {
        auto more = strict_json::signatures(text, max_signatures);
        if (!more)
            return refuse("the index's further signatures are not a list of Base64 Ed25519 signatures");
        index.more_signatures = std::move(*more);
    }
    return ReleaseIndexRead{std::move(index), {}};
}

ReleaseKeysRead read_release_keys(std::string_view setting)
{
    ReleaseKeysRead read;
    std::size_t position = 0;
    while (position < setting.size()) {
        const std::size_t start = setting.find_first_not_of(" \t\r\n,;", position);
        if (start == std::string_view::npos)
            break;
        std::size_t end = setting.find_first_of(" \t\r\n,;", start);
        if (end == std::string_view::npos)
            end = setting.size();
        const std::string_view text = setting.substr(start, end - start);
        const auto raw = base64_decode(text);
        if (!raw || raw->size() != public_key_size) {
            read.keys.clear();
            read.reason.assign("\"").append(text).append("\" is not a Base64 Ed25519 public key");
            return read;
        }
        read.keys.push_back(ReleaseKey{release_key_id(*raw), *raw});
        position = end;
    }
    return read;
}

std::optional<Failure> verify_release_index(const ReleaseIndex& index, const std::vector<ReleaseKey>& keys,
                                            std::int64_t now)
{
    const ReleaseKey* signer = nullptr;
    for (const ReleaseKey& key : keys) {
        if (key.id == index.key_id)
            signer = &key;
    }
    if (signer == nullptr)
        return Failure{"the index is signed by key " + index.key_id + ", which this installer does not trust"};
    if (!signature_holds(signer->public_key, signed_form(index), index.signature))
        return Failure{"the index's signature does not match key " + index.key_id};
    if (now >= index.expires)
        return Failure{"the index expired on " + utc_text(index.expires)};
    return std::nullopt;
}

std::string utc_text(std::int64_t seconds)
{
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                  static_cast<long>(clock.seconds().count()));
    return text;
}

}  // namespace velmora
