#include "installer/documents/server_settings.h"

namespace velmora {

std::string ServerSettings::address_of(std::string_view name) const
{
    return base_address() + "/" + std::string(name);
}

std::string ServerSettings::base_address() const
{
    std::string url = "https://";
    // A bare IPv6 literal needs brackets to be told apart from the port.
    if (host.find(':') != std::string::npos)
        url.append("[").append(host).append("]");
    else
        url.append(host);
    if (port != 443)
        url.append(":").append(std::to_string(port));
    return url;
}

std::optional<ProxyEndpoint> ServerSettings::proxy() const
{
    if (!proxies)
        return proxy_for(host, system_environment, nullptr);
    return proxy_for(host, system_environment, [this](const std::string& url) { return proxies->for_host(host, url); });
}

}  // namespace velmora
