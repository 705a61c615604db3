#pragma once

#include "installer/documents/release_index.h"
#include "installer/server/system_proxies.h"
#include "installer/server/trust_store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// Where the distribution server is and which roots its certificates must chain to.
struct ServerSettings {
    std::string host;
    std::uint16_t port = 443;
    std::shared_ptr<const TrustStore> trust;
    /// The publisher's keys a release must be signed with; none means releases are taken
    /// unsigned, as the server sends them.
    std::vector<ReleaseKey> release_keys;
    /// The system's proxy for each host, asked once for the whole run: copies of the settings
    /// share it, so every document and download of a run uses the one answer.
    std::shared_ptr<SystemProxies> proxies = std::make_shared<SystemProxies>();

    /// "https://{host}/{name}", with ":{port}" after the host when the port is not 443.
    std::string address_of(std::string_view name) const;

    /// "https://{host}" with ":{port}" when the port is not 443, no "/" at the end.
    std::string base_address() const;

    /// The proxy HTTPS connections to the server go through (proxy_for), the system's settings
    /// asked through `proxies`, so that the run's documents and downloads use the same answer.
    std::optional<ProxyEndpoint> proxy() const;
};

}  // namespace velmora
