#include "bench/document_bodies.h"

#include "tests/support/colliding_keys.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace velmora::bench {

namespace {

std::string numbered(const char* prefix, std::size_t number)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%07zu", prefix, number);
    return buffer;
}

std::string manifest(std::size_t keys, bool full)
{
    std::string body = R"({"windows": {"files": {}}, "linux": {"files": {)";
    const std::string digest(64, 'a');
    for (std::size_t i = 0; i < keys; ++i) {
        const std::string name = numbered("lib/f", i) + ".jar";
        body += i ? ", \"" : "\"";
        body += name;
        if (full)
            body += "\": {\"url\": \"https://files.example.invalid/" + name + "\", \"filename\": \"" + name
                  + "\", \"sha256\": \"" + digest + "\"}";
        else
            body += "\": {}";
    }
    body += "}}}";
    return body;
}

std::string colliding_keys(std::size_t count)
{
    std::string body = R"({"windows": {"files": {}}, "linux": {"files": {)";
    bool first = true;
    for (const std::string& key : test::keys_with_one_fixed_hash(count)) {
        body += first ? "" : ", ";
        first = false;
        body += nlohmann::json(key).dump() + ": {}";
    }
    body += "}}}";
    return body;
}

// `unit` repeated inside an array until the body reaches about `bytes`.
std::string repeated(std::string_view unit, std::size_t bytes)
{
    std::string body;
    body.reserve(bytes + unit.size() + 2);
    body += '[';
    body += unit;
    while (body.size() + unit.size() + 2 <= bytes) {
        body += ',';
        body += unit;
    }
    body += ']';
    return body;
}

// Distinct keys "a", "b", ..., "aa", ... with empty entries, until about `bytes`.
std::string tiny_entries(std::size_t bytes)
{
    std::string body = R"({"linux": {"files": {)";
    std::string key = "a";
    bool first = true;
    while (body.size() + key.size() + 8 <= bytes) {
        body += first ? "\"" : ",\"";
        first = false;
        body += key;
        body += "\":{}";
        // Next key: count in base 26 with letters.
        std::size_t i = key.size();
        while (i > 0 && key[i - 1] == 'z')
            key[--i] = 'a';
        if (i == 0)
            key.insert(key.begin(), 'a');
        else
            ++key[i - 1];
    }
    body += "}}}";
    return body;
}

}  // namespace

std::optional<std::string> document_body(std::string_view shape, std::size_t amount)
{
    if (shape == "manifest")
        return manifest(amount, true);
    if (shape == "keys")
        return manifest(amount, false);
    if (shape == "collide")
        return colliding_keys(amount);
    if (shape == "brackets")
        return repeated("[]", amount);
    if (shape == "nested")
        return repeated(std::string(511, '[') + std::string(511, ']'), amount);
    if (shape == "objects")
        return repeated("{}", amount);
    if (shape == "tiny")
        return tiny_entries(amount);
    return std::nullopt;
}

}  // namespace velmora::bench
