#include "installer/server/proxy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace velmora {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::optional<std::string> first_set(const EnvironmentLookup& environment, const char* lower_name, const char* upper_name)
{
    for (const char* name : {lower_name, upper_name}) {
        if (auto value = environment(name); value && !value->empty())
            return value;
    }
    return std::nullopt;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// ASCII letters only, as libcurl compares: the locale in force (Qt sets the user's) plays no part.
bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    const auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return folded(x) == folded(y); });
}

// An IPv4 address as inet_pton reads one, which is how libcurl tells an address from a name:
// four decimal parts of at most 255 each, no part with a leading zero.
std::optional<std::uint32_t> ipv4_address(std::string_view text)
{
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t at = 0;
    for (;;) {
        unsigned part = 0;
        std::size_t digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
            if (digits > 0 && part == 0)
                return std::nullopt;
            part = part * 10 + static_cast<unsigned>(text[at] - '0');
            if (part > 255)
                return std::nullopt;
        }
        if (digits == 0)
            return std::nullopt;
        address = address << 8 | part;
        ++parts;
        if (at == text.size())
            return parts == 4 ? std::optional<std::uint32_t>(address) : std::nullopt;
        if (text[at] != '.' || parts == 4)
            return std::nullopt;
        ++at;
    }
}

// One entry against an IPv4 host: an address, or a range "address/bits". The bits are read as
// atoi reads them; 0 (also no number at all) compares the whole address, past 32 nothing.
bool address_entry_names(std::uint32_t host, std::string_view entry)
{
    // libcurl copies an entry into a buffer of 128 bytes first; a longer one names nothing.
    if (entry.size() >= 128)
        return false;
    long bits = 0;
    if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
        const std::string number(entry.substr(slash + 1));
        bits = std::strtol(number.c_str(), nullptr, 10);
        entry = entry.substr(0, slash);
    }
    if (bits < 0 || bits > 32)
        return false;
    const auto network = ipv4_address(entry);
    if (!network)
        return false;
    const std::uint32_t mask = bits == 0 || bits == 32 ? 0xffffffffu : 0xffffffffu << (32 - bits);
    return ((host ^ *network) & mask) == 0;
}

// One entry against a host name: the name itself or a domain it is in, without regard to case,
// a dot at the entry's end and one at its start left out, and one at the name's end.
bool name_entry_names(std::string_view name, std::string_view entry)
{
    if (!entry.empty() && entry.back() == '.')
        entry.remove_suffix(1);
    if (!entry.empty() && entry.front() == '.')
        entry.remove_prefix(1);
    if (entry.size() == name.size())
        return equal_ignoring_case(entry, name);
    return entry.size() < name.size() && name[name.size() - entry.size() - 1] == '.'
           && equal_ignoring_case(entry, name.substr(name.size() - entry.size()));
}

std::optional<ProxyEndpoint> parse_proxy(std::string_view text)
{
    ProxyEndpoint proxy;
    if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
        // libcurl's default port: 443 for an https proxy, 1080 for every other kind.
        if (lower(text.substr(0, scheme)) == "https")
            proxy.port = 443;
        text.remove_prefix(scheme + 3);
    }
    if (const auto at = text.rfind('@'); at != std::string_view::npos)
        text.remove_prefix(at + 1);  // credentials are curl's business, never logged or kept here
    text = text.substr(0, text.find('/'));
    std::string_view port_text;
    if (text.starts_with('[')) {  // an IPv6 literal
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        proxy.host = std::string(text.substr(1, close - 1));
        if (close + 1 < text.size() && text[close + 1] == ':')
            port_text = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        proxy.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos)
            port_text = text.substr(colon + 1);
    }
    if (proxy.host.empty())
        return std::nullopt;
    if (!port_text.empty()) {
        unsigned port = 0;
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
            return std::nullopt;
        proxy.port = static_cast<std::uint16_t>(port);
    }
    return proxy;
}

}  // namespace

std::optional<std::string> system_environment(const char* name)
{
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

bool no_proxy_names(std::string_view host, std::string_view list)
{
    if (host.empty() || list.empty())
        return false;
    if (list == "*")
        return true;
    const std::optional<std::uint32_t> address = ipv4_address(host);
    if (!address && host.back() == '.')
        host.remove_suffix(1);
    std::size_t at = 0;
    while (at < list.size()) {
        // Entries are separated by commas, blanks (space, tab) or any run of both.
        while (at < list.size() && (is_blank(list[at]) || list[at] == ','))
            ++at;
        const std::size_t begin = at;
        while (at < list.size() && !is_blank(list[at]) && list[at] != ',')
            ++at;
        const std::string_view entry = list.substr(begin, at - begin);
        if (entry.empty())
            continue;
        if (address ? address_entry_names(*address, entry) : name_entry_names(host, entry))
            return true;
    }
    return false;
}

namespace {

// The proxy address the environment names for `host`: none when it names none or exempts the host.
std::optional<std::string> environment_proxy(const std::string& host, const EnvironmentLookup& environment,
                                             bool& exempted)
{
    exempted = false;
    auto address = first_set(environment, "https_proxy", "HTTPS_PROXY");
    if (!address)
        address = first_set(environment, "all_proxy", "ALL_PROXY");
    const auto no_proxy = first_set(environment, "no_proxy", "NO_PROXY");
    if (no_proxy && no_proxy_names(host, *no_proxy)) {
        exempted = true;
        return std::nullopt;
    }
    return address;
}

}  // namespace

bool environment_decides_proxy(const std::string& host, const EnvironmentLookup& environment)
{
    bool exempted = false;
    return environment_proxy(host, environment, exempted).has_value() || exempted;
}

std::optional<ProxyEndpoint> proxy_for(const std::string& host, const EnvironmentLookup& environment,
                                       const SystemProxyLookup& system)
{
    bool exempted = false;
    if (const auto address = environment_proxy(host, environment, exempted))
        return parse_proxy(*address);
    if (exempted || !system)
        return std::nullopt;
    if (const auto address = system("https://" + host + "/"))
        return parse_proxy(*address);
    return std::nullopt;
}

}  // namespace velmora
