#pragma once

#include "installer/server/trust_store.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

/// Where the distribution server is and which roots its certificates must chain to.
struct ServerSettings {
    std::string host;
    std::uint16_t port = 443;
    std::shared_ptr<const TrustStore> trust;

    /// "https://{host}/{name}", with ":{port}" after the host when the port is not 443.
    std::string address_of(std::string_view name) const;
};

}  // namespace velmora
