#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

/// The proxy that HTTPS connections to `host` go through, by the variables libcurl itself
/// reads for them: "https_proxy" (then "HTTPS_PROXY"), else "all_proxy" ("ALL_PROXY"), unless
/// "no_proxy" ("NO_PROXY") names the host ("*" for every host, a name for itself and its
/// subdomains). The proxy's port, when its address names none, is libcurl's: 443 for an
/// "https://" proxy, 1080 for any other.
/// On Windows the same variables are read; the system's own proxy settings are not (yet).
std::optional<ProxyEndpoint> proxy_for(const std::string& host, const EnvironmentLookup& environment = system_environment);

}  // namespace velmora
