#include "installer/files/private_folder.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>

namespace velmora {

namespace {

constexpr std::string_view part_suffix = ".part";
constexpr std::string_view record_suffix = ".resume";
// 128 bits of SHA-256: no server can make two paths share a name.
constexpr std::size_t digest_digits = 32;

}  // namespace

FolderPath private_folder()
{
    return FolderPath{std::string(private_folder_name)};
}

FolderPath parts_folder()
{
    return FolderPath{std::string(private_folder_name), "parts"};
}

std::string part_digest(const FolderPath& target)
{
    // Components are joined with a NUL, which no component holds, so ["a/b"] and ["a", "b"]
    // (different paths on a system where '/' is a character) never meet.
    std::string text;
    for (const std::string& component : target) {
        text += component;
        text.push_back('\0');
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (std::size_t i = 0; i < digest_digits / 2; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

FolderPath part_path(const FolderPath& target)
{
    FolderPath path = parts_folder();
    path.push_back(part_digest(target) + std::string(part_suffix));
    return path;
}

FolderPath part_record_path(const FolderPath& target)
{
    FolderPath path = parts_folder();
    path.push_back(part_digest(target) + std::string(record_suffix));
    return path;
}

std::optional<std::string> part_digest_of(const std::string& file_name)
{
    for (const std::string_view suffix : {part_suffix, record_suffix}) {
        if (file_name.size() == digest_digits + suffix.size() && file_name.ends_with(suffix)) {
            const std::string digest = file_name.substr(0, digest_digits);
            if (digest.find_first_not_of("0123456789abcdef") == std::string::npos)
                return digest;
        }
    }
    return std::nullopt;
}

}  // namespace velmora
