#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "installer/server/system_proxy.h"

namespace velmora {

/// Where a connection through a proxy goes first.
struct ProxyEndpoint {
    std::string host;
    std::uint16_t port = 1080;

    bool operator==(const ProxyEndpoint&) const = default;
};

/// Reads one environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

/// The process's own environment.
std::optional<std::string> system_environment(const char* name);

/// The proxy address the system's own settings name for HTTPS requests to a URL, in libcurl's
/// form ("http://host:port", "socks4://host:port"); none for a direct connection.
using SystemProxyLookup = std::function<std::optional<std::string>(const std::string& url)>;

/// True when libcurl connects to `host` directly, not through a proxy, for the no_proxy list
/// `list`, by the rules of the libcurl the installer is built with (the tests hold the two to
/// agree): "*" as the whole list names every host; otherwise the list's entries, separated by
/// commas, blanks or both, are each taken on their own. An IPv4 host (as inet_pton reads one)
/// is named by its address or by a range "address/bits". Any other host, an IPv6 address
/// included (libcurl's check sees it without brackets and compares it as a name), is named by
/// itself or by a domain it is in ("example.net" names "dist.example.net", not
/// "myexample.net"), without regard to case; a dot at the end of the host or the entry and one
/// at the start of the entry are left out. There are no patterns, and an entry with a port
/// names nothing.
bool no_proxy_names(std::string_view host, std::string_view list);

/// True when the variables libcurl itself reads name a proxy for HTTPS requests to `host`
/// ("https_proxy", "all_proxy" and their upper-case forms) or exempt it ("no_proxy"): libcurl
/// then decides, and the system's settings are not asked.
bool environment_decides_proxy(const std::string& host, const EnvironmentLookup& environment = system_environment);

/// The proxy that HTTPS connections to `host` go through: by the variables libcurl itself
/// reads for them, "https_proxy" (then "HTTPS_PROXY"), else "all_proxy" ("ALL_PROXY"), unless
/// "no_proxy" ("NO_PROXY") names the host (no_proxy_names); an empty variable counts as unset,
/// as libcurl counts it. Where the environment says nothing, by the system's settings. The proxy's
/// port, when its address names none, is libcurl's: 443 for an "https://" proxy, 1080 for any
/// other.
std::optional<ProxyEndpoint> proxy_for(const std::string& host, const EnvironmentLookup& environment = system_environment,
                                       const SystemProxyLookup& system = system_proxy_for);

}  // namespace velmora
