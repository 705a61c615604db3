#pragma once

#include "installer/server/proxy.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

/// The system's proxy settings as one run asks them: each host's answer is had once and kept
/// for the rest of the run, and every client of the run shares it. On Windows an answer may
/// take automatic detection and a configuration script's fetch and run, seconds each, so it
/// is not had again for each document. Start-up makes the run's one (ServerSettings holds
/// it); it may be asked from several threads.
class SystemProxies {
public:
    explicit SystemProxies(SystemProxyLookup lookup = system_proxy_for);
    SystemProxies(const SystemProxies&) = delete;
    SystemProxies& operator=(const SystemProxies&) = delete;

    /// The proxy the system names for HTTPS requests to `host`, in libcurl's form; none for a
    /// direct connection. The first request for a host asks the lookup with its `url`.
    std::optional<std::string> for_host(const std::string& host, const std::string& url);

private:
    SystemProxyLookup lookup_;
    std::mutex mutex_;
    std::map<std::string, std::optional<std::string>> answers_;
};

}  // namespace velmora
