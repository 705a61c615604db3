#include "installer/documents/internal/strict_json.h"

#include "installer/base/base64.h"

#include <set>
#include <string>

namespace velmora::strict_json {

nlohmann::json parse_object(std::string_view body, std::size_t max_depth)
{
    std::vector<std::set<std::string, std::less<>>> open_objects;
    bool refused = false;
    const auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (static_cast<std::size_t>(depth) > max_depth)
            refused = true;
        if (event == Event::object_start)
            open_objects.emplace_back();
        else if (event == Event::object_end && !open_objects.empty())
            open_objects.pop_back();
        else if (event == Event::key && !open_objects.empty() && parsed.is_string()
                 && !open_objects.back().insert(parsed.get<std::string>()).second)
            refused = true;
        // Once refused, nothing more is kept: a hostile body builds no tree.
        return !refused;
    };
    nlohmann::json parsed = nlohmann::json::parse(body, watch, false);
    if (refused || parsed.is_discarded() || !parsed.is_object())
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return parsed;
}

bool has_only(const nlohmann::json& object, std::initializer_list<std::string_view> names)
{
    for (const auto& [name, value] : object.items()) {
        bool known = false;
        for (const std::string_view allowed : names)
            known = known || name == allowed;
        if (!known)
            return false;
    }
    return true;
}

std::optional<std::uint64_t> exact_unsigned(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() > max_exact_integer)
        return std::nullopt;
    return found->get<std::uint64_t>();
}

std::optional<std::string> lower_hex(const nlohmann::json& object, const char* name, std::size_t size)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    const std::string& text = found->get_ref<const std::string&>();
    if (text.size() != size || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return text;
}

std::optional<std::vector<KeySignature>> signatures(const nlohmann::json& object, std::size_t max)
{
    const auto found = object.find("signatures");
    if (found == object.end() || !found->is_array() || found->size() > max)
        return std::nullopt;
    std::vector<KeySignature> read;
    for (const nlohmann::json& item : *found) {
        if (!item.is_object() || item.size() != 2 || !has_only(item, {"key", "signature"}))
            return std::nullopt;
        const auto key = lower_hex(item, "key", key_id_size);
        const nlohmann::json& signature = item.at("signature");
        const auto decoded =
            signature.is_string() ? base64_decode(signature.get_ref<const std::string&>()) : std::nullopt;
        if (!key || !decoded || decoded->size() != signature_size)
            return std::nullopt;
        read.push_back(KeySignature{*key, *decoded});
    }
    return read;
}

nlohmann::ordered_json signatures_text(const std::vector<KeySignature>& signatures)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const KeySignature& signature : signatures)
        list.push_back({{"key", signature.key_id}, {"signature", base64_encode(signature.signature)}});
    return list;
}

}  // namespace velmora::strict_json
