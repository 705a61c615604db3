#include "installer/documents/root_document.h"

#include "installer/documents/internal/strict_json.h"
#include "installer/base/base64.h"

#include <algorithm>
#include <limits>

namespace velmora {

namespace {

constexpr int root_format = 1;
// A root is a flat document: an object of roles, each an object with a list.
constexpr std::size_t max_root_depth = 4;

const char* const role_names[] = {"root", "release", "timestamp"};

Role& role_of(RootDocument& root, std::string_view name)
{
    return name == "root" ? root.root : name == "release" ? root.release : root.timestamp;
}

const Role& role_of(const RootDocument& root, std::string_view name)
{
    return name == "root" ? root.root : name == "release" ? root.release : root.timestamp;
}

RootRead refuse(std::string reason)
{
    return RootRead{std::nullopt, "the root " + std::move(reason)};
}

std::optional<Role> read_role(const nlohmann::json& roles, const char* name, const PublicKeys& keys)
{
    const auto found = roles.find(name);
    if (found == roles.end() || !found->is_object() || !strict_json::has_only(*found, {"keys", "threshold"}))
        return std::nullopt;
    const auto ids = found->find("keys");
    const auto threshold = strict_json::exact_unsigned(*found, "threshold");
    if (ids == found->end() || !ids->is_array() || ids->empty() || ids->size() > max_role_keys || !threshold
        || *threshold == 0 || *threshold > ids->size())
        return std::nullopt;
    Role role;
    role.threshold = *threshold;
    for (const nlohmann::json& id : *ids) {
        if (!id.is_string() || !keys.contains(id.get_ref<const std::string&>()))
            return std::nullopt;
        role.key_ids.push_back(id.get<std::string>());
    }
    std::sort(role.key_ids.begin(), role.key_ids.end());
    // A key named twice would count twice towards nothing, but would make k of n lie.
    if (std::adjacent_find(role.key_ids.begin(), role.key_ids.end()) != role.key_ids.end())
        return std::nullopt;
    return role;
}

}  // namespace

std::string root_file_name(std::uint64_t version)
{
    return "root." + std::to_string(version) + ".json";
}

RootDocument built_in_root(const std::vector<ReleaseKey>& keys)
{
    RootDocument root;
    root.expires = std::numeric_limits<std::int64_t>::max();
    Role all;
    for (const ReleaseKey& key : keys) {
        if (root.keys.emplace(key.id, key.public_key).second)
            all.key_ids.push_back(key.id);
    }
    std::sort(all.key_ids.begin(), all.key_ids.end());
    root.root = root.release = root.timestamp = all;
    return root;
}

std::string root_signed_form(const RootDocument& root)
{
    std::string form = "velmora-root " + std::to_string(root_format) + "\n";
    form += "version " + std::to_string(root.version) + "\n";
    form += "expires " + std::to_string(root.expires) + "\n";
    for (const auto& [id, key] : root.keys)
        form += "key " + id + " " + base64_encode(key) + "\n";
    for (const char* name : role_names) {
        const Role& role = role_of(root, name);
        form += std::string("role ") + name + " " + std::to_string(role.threshold);
        for (const std::string& id : role.key_ids)
            form += " " + id;
        form += "\n";
    }
    return form;
}

std::string root_text(const RootDocument& root)
{
    nlohmann::ordered_json text;
    text["format"] = root_format;
    text["version"] = root.version;
    text["expires"] = root.expires;
    nlohmann::ordered_json keys = nlohmann::ordered_json::object();
    for (const auto& [id, key] : root.keys)
        keys[id] = base64_encode(key);
    text["keys"] = std::move(keys);
    nlohmann::ordered_json roles = nlohmann::ordered_json::object();
    for (const char* name : role_names) {
        const Role& role = role_of(root, name);
        roles[name] = {{"keys", role.key_ids}, {"threshold", role.threshold}};
    }
    text["roles"] = std::move(roles);
    text["signatures"] = strict_json::signatures_text(root.signatures);
    return text.dump(2) + "\n";
}

RootRead read_root(std::string_view body)
{
    if (body.size() > max_root_size)
        return refuse("is larger than " + std::to_string(max_root_size) + " bytes");
    const nlohmann::json text = strict_json::parse_object(body, max_root_depth);
    if (text.is_discarded())
        return refuse("is not a JSON object with each member once");
    if (!strict_json::has_only(text, {"format", "version", "expires", "keys", "roles", "signatures"}))
        return refuse("has a member this installer does not know");
    if (strict_json::exact_unsigned(text, "format") != std::uint64_t{root_format})
        return refuse("is not of format " + std::to_string(root_format));

    RootDocument root;
    const auto version = strict_json::exact_unsigned(text, "version");
    if (!version || *version == 0)
        return refuse("has no version");
    root.version = *version;
    const auto expires = strict_json::exact_unsigned(text, "expires");
    if (!expires)
        return refuse("has no expiry time");
    root.expires = static_cast<std::int64_t>(*expires);

    const auto keys = text.find("keys");
    if (keys == text.end() || !keys->is_object() || keys->empty() || keys->size() > max_root_keys)
        return refuse("lists no keys");
    for (const auto& [id, value] : keys->items()) {
        const auto raw = value.is_string() ? base64_decode(value.get_ref<const std::string&>()) : std::nullopt;
        if (!raw || raw->size() != public_key_size)
            return refuse("has a key that is not a Base64 Ed25519 public key");
        // The id is the key's own, so that no id can stand for two keys.
        if (id != release_key_id(*raw))
            return refuse("names key " + release_key_id(*raw) + " by another id");
        root.keys.emplace(id, *raw);
    }

    const auto roles = text.find("roles");
    if (roles == text.end() || !roles->is_object() || roles->size() != std::size(role_names)
        || !strict_json::has_only(*roles, {"root", "release", "timestamp"}))
        return refuse("does not give the roles root, release and timestamp");
    for (const char* name : role_names) {
        auto role = read_role(*roles, name, root.keys);
        if (!role)
            return refuse(std::string("gives no usable ") + name + " role (known keys, each once, a threshold from 1 to their number)");
        role_of(root, name) = std::move(*role);
    }

    auto signatures = strict_json::signatures(text, max_signatures);
    if (!signatures)
        return refuse("has no list of Base64 Ed25519 signatures");
    root.signatures = std::move(*signatures);
    return RootRead{std::move(root), {}};
}

std::optional<Failure> verify_root_step(const RootDocument& trusted, const RootDocument& next)
{
    const std::uint64_t expected = trusted.version + 1;
    const std::string served_as = root_file_name(expected);
    if (next.version < expected)
        return Failure{served_as + " holds root " + std::to_string(next.version) + ", not newer than root "
                       + std::to_string(trusted.version) + " this installer already trusts"};
    if (next.version > expected)
        return Failure{served_as + " holds root " + std::to_string(next.version)
                       + ": roots are taken one version at a time"};
    const std::string form = root_signed_form(next);
    const auto form_of = [&](const std::string&) { return form; };
    const std::string what = "root " + std::to_string(next.version);
    // The old root's keys vouch for the new one, and the new keys show they are held.
    if (auto refusal = threshold_refusal(trusted.keys, trusted.root, "root", next.signatures, form_of, what,
                                         root_said(trusted)))
        return refusal;
    return threshold_refusal(next.keys, next.root, "root", next.signatures, form_of, what, "it");
}

std::optional<Failure> verify_root_current(const RootDocument& root, std::int64_t now)
{
    if (now >= root.expires)
        return Failure{root_said(root) + " expired on " + utc_text(root.expires)};
    return std::nullopt;
}

std::string root_said(const RootDocument& root)
{
    return root.version == 0 ? std::string("the built-in root") : "root " + std::to_string(root.version);
}

}  // namespace velmora
