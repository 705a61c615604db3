#include "installer/server/internet_options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace velmora {

namespace {

char folded(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), folded);
    return out;
}

// '*' matches any run of characters; everything else itself, without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && folded(pattern[p]) == folded(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Splits at any of `separators`, dropping empty pieces.
std::vector<std::string_view> split_any(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> pieces;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t end = std::min(text.find_first_of(separators, position), text.size());
        if (end > position)
            pieces.push_back(text.substr(position, end - position));
        position = end + 1;
    }
    return pieces;
}

// The schemes libcurl takes a proxy by, each with the port Internet Options mean when none is
// written: an HTTP proxy's is 80 (libcurl's own default, 1080, would be wrong here).
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http")
        return 80;
    if (scheme == "https")
        return 443;
    if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h")
        return 1080;
    return std::nullopt;
}

// "host[:port]" (a bracketed IPv6 address for a host), or the same after "scheme://", as
// libcurl's "scheme://host:port"; `scheme` where the value names none.
std::optional<std::string> proxy_address(std::string_view value, std::string scheme)
{
    if (const auto separator = value.find("://"); separator != std::string_view::npos) {
        scheme = lower(value.substr(0, separator));
        value.remove_prefix(separator + 3);
    }
    while (!value.empty() && value.back() == '/')
        value.remove_suffix(1);
    const auto port_default = default_port(scheme);
    if (!port_default)
        return std::nullopt;
    std::string_view host = value;
    std::string_view port_text;
    if (value.starts_with('[')) {
        const auto close = value.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = value.substr(0, close + 1);
        if (close + 1 < value.size()) {
            if (value[close + 1] != ':')
                return std::nullopt;
            port_text = value.substr(close + 2);
        }
    } else if (const auto colon = value.rfind(':'); colon != std::string_view::npos) {
        host = value.substr(0, colon);
        port_text = value.substr(colon + 1);
        if (port_text.empty())
            return std::nullopt;
    }
    if (host.empty() || host == "[]")
        return std::nullopt;
    unsigned port = *port_default;
    if (!port_text.empty()) {
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
            return std::nullopt;
    }
    return scheme + "://" + std::string(host) + ":" + std::to_string(port);
}

}  // namespace

std::optional<std::string> https_proxy_in_windows_list(std::string_view list)
{
    std::optional<std::string_view> socks;
    for (std::string_view entry : split_any(list, "; \t\r\n")) {
        if (const auto equals = entry.find('='); equals != std::string_view::npos) {
            const std::string scheme = lower(entry.substr(0, equals));
            if (scheme == "socks" && !socks)
                socks = entry.substr(equals + 1);
            if (scheme != "https")
                continue;
            entry.remove_prefix(equals + 1);
        }
        // The first proxy for https is the one; a later one is not a fallback.
        return proxy_address(entry, "http");
    }
    // Internet Options' SOCKS proxy is spoken to in SOCKS version 4 with the name resolved on
    // this machine, the only way WinINet and the browsers that read these settings use it:
    // libcurl's "socks4". A server that speaks SOCKS 5 alone fails for those browsers too.
    if (socks)
        return proxy_address(*socks, "socks4");
    return std::nullopt;
}

bool bypassed_by_windows_list(const std::string& host, std::string_view list)
{
    for (std::string_view entry : split_any(list, ";, \t\r\n")) {
        if (lower(entry) == "<local>") {
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos)
                return true;
            continue;
        }
        if (const auto scheme = entry.find("://"); scheme != std::string_view::npos) {
            if (lower(entry.substr(0, scheme)) != "https")
                continue;
            entry.remove_prefix(scheme + 3);
        }
        if (wildcard_match(entry, host))
            return true;
    }
    return false;
}

std::vector<AutoProxyAttempt> auto_proxy_attempts(bool detect, bool script)
{
    std::vector<AutoProxyAttempt> attempts;
    if (detect || script)
        attempts.push_back({detect, script, false});
    if (script)
        attempts.push_back({false, true, true});
    return attempts;
}

}  // namespace velmora
