#pragma once

#include <optional>
#include <string>

namespace velmora {

/// The proxy the user's system settings name for HTTPS requests to `url`, in libcurl's form
/// ("http://host:port", an HTTP proxy that tunnels with CONNECT, or "socks4://host:port"); none
/// for a direct connection. Asked anew at each call; a run asks through its SystemProxies,
/// which keeps each host's answer.
/// Windows: Internet Options' settings for the current user, as browsers read them — an
/// automatic configuration script or automatic detection (resolved by WinHTTP, each step given
/// a few seconds), else the static proxy with its bypass list (see internet_options.h).
/// Elsewhere there are no such settings beside the environment variables, which libcurl reads
/// itself: always none.
std::optional<std::string> system_proxy_for(const std::string& url);

}  // namespace velmora
