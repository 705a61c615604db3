#include "installer/server/system_proxies.h"

namespace velmora {

SystemProxies::SystemProxies(SystemProxyLookup lookup) : lookup_(std::move(lookup)) {}

std::optional<std::string> SystemProxies::for_host(const std::string& host, const std::string& url)
{
    // The lock is held through the lookup, so that clients asking at once about the same host
    // wait for the one answer rather than each resolving it again.
    const std::lock_guard lock(mutex_);
    auto found = answers_.find(host);
    if (found == answers_.end())
        found = answers_.emplace(host, lookup_ ? lookup_(url) : std::nullopt).first;
    return found->second;
}

}  // namespace velmora
