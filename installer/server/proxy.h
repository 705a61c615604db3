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
/// form ("host:port"); none for a direct connection.
using SystemProxyLookup = std::function<std::optional<std::string>(const std::string& url)>;

/// True when the variables libcurl itself reads name a proxy for HTTPS requests to `host`
/// ("https_proxy", "all_proxy" and their upper-case forms) or exempt it ("no_proxy"): libcurl
/// then decides, and the system's settings are not asked.
bool environment_decides_proxy(const std::string& host, const EnvironmentLookup& environment = system_environment);

/// The proxy that HTTPS connections to `host` go through: by the variables libcurl itself
/// reads for them, "https_proxy" (then "HTTPS_PROXY"), else "all_proxy" ("ALL_PROXY"), unless
/// "no_proxy" ("NO_PROXY") names the host ("*" for every host, a name for itself and its
/// subdomains); where the environment says nothing, by the system's settings. The proxy's
/// port, when its address names none, is libcurl's: 443 for an "https://" proxy, 1080 for any
/// other.
std::optional<ProxyEndpoint> proxy_for(const std::string& host, const EnvironmentLookup& environment = system_environment,
                                       const SystemProxyLookup& system = system_proxy_for);

/// The proxy for https in a Windows proxy list: entries separated by ';' or white space, each
/// "host:port" (every scheme) or "scheme=host:port"; the first for "https" or for every scheme,
/// none when the list names only other schemes ("http=", "ftp=", "socks=").
std::optional<std::string> https_proxy_in_windows_list(std::string_view list);

/// True when a Windows proxy bypass list names `host`: entries separated by ';' (or ',' and
/// white space), each a name or address with '*' matching any run of characters, a leading
/// "https://" naming the scheme, and "<local>" for every name without a dot.
bool bypassed_by_windows_list(const std::string& host, std::string_view list);

}  // namespace velmora
