#include "installer/documents/timestamp_document.h"

#include "installer/documents/internal/strict_json.h"

namespace velmora {

namespace {

constexpr int timestamp_format = 1;
constexpr std::size_t max_timestamp_depth = 3;

TimestampRead refuse(std::string reason)
{
    return TimestampRead{std::nullopt, "the timestamp " + std::move(reason)};
}

}  // namespace

std::string timestamp_signed_form(const TimestampDocument& timestamp)
{
    std::string form = "velmora-timestamp " + std::to_string(timestamp_format) + "\n";
    form += "version " + std::to_string(timestamp.version) + "\n";
    form += "expires " + std::to_string(timestamp.expires) + "\n";
    form += "index " + std::string(release_index_name) + " " + std::to_string(timestamp.release) + " "
            + timestamp.index.sha256 + " " + std::to_string(timestamp.index.length) + "\n";
    return form;
}

std::string timestamp_text(const TimestampDocument& timestamp)
{
    nlohmann::ordered_json text;
    text["format"] = timestamp_format;
    text["version"] = timestamp.version;
    text["expires"] = timestamp.expires;
    text["index"] = {{"release", timestamp.release},
                     {"sha256", timestamp.index.sha256},
                     {"length", timestamp.index.length}};
    text["signatures"] = strict_json::signatures_text(timestamp.signatures);
    return text.dump(2) + "\n";
}

TimestampRead read_timestamp(std::string_view body)
{
    if (body.size() > max_timestamp_size)
        return refuse("is larger than " + std::to_string(max_timestamp_size) + " bytes");
    const nlohmann::json text = strict_json::parse_object(body, max_timestamp_depth);
    if (text.is_discarded())
        return refuse("is not a JSON object with each member once");
    if (!strict_json::has_only(text, {"format", "version", "expires", "index", "signatures"}))
        return refuse("has a member this installer does not know");
    if (strict_json::exact_unsigned(text, "format") != std::uint64_t{timestamp_format})
        return refuse("is not of format " + std::to_string(timestamp_format));

    TimestampDocument timestamp;
    const auto version = strict_json::exact_unsigned(text, "version");
    if (!version || *version == 0)
        return refuse("has no version");
    timestamp.version = *version;
    const auto expires = strict_json::exact_unsigned(text, "expires");
    if (!expires)
        return refuse("has no expiry time");
    timestamp.expires = static_cast<std::int64_t>(*expires);

    const auto index = text.find("index");
    if (index == text.end() || !index->is_object() || !strict_json::has_only(*index, {"release", "sha256", "length"}))
        return refuse("names no index");
    const auto release = strict_json::exact_unsigned(*index, "release");
    const auto sha256 = strict_json::lower_hex(*index, "sha256", 64);
    const auto length = strict_json::exact_unsigned(*index, "length");
    if (!release || !sha256 || !length || *length == 0 || *length > max_release_index_size)
        return refuse("names no index by release, digest and length");
    timestamp.release = *release;
    timestamp.index = SignedDocument{*sha256, *length};

    auto signatures = strict_json::signatures(text, max_signatures);
    if (!signatures)
        return refuse("has no list of Base64 Ed25519 signatures");
    timestamp.signatures = std::move(*signatures);
    return TimestampRead{std::move(timestamp), {}};
}

std::optional<Failure> verify_timestamp(const TimestampDocument& timestamp, const RootDocument& root,
                                        std::int64_t now)
{
    const std::string form = timestamp_signed_form(timestamp);
    if (auto refusal = threshold_refusal(root.keys, root.timestamp, "timestamp", timestamp.signatures,
                                         [&](const std::string&) { return form; }, "the timestamp",
                                         root_said(root)))
        return refusal;
    if (now >= timestamp.expires)
        return Failure{"the timestamp expired on " + utc_text(timestamp.expires)};
    return std::nullopt;
}

}  // namespace velmora
