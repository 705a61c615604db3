#include "installer/app/server_check.h"

#include "installer/base/log.h"
#include "installer/documents/document_source.h"
#include "installer/documents/documents.h"
#include "installer/server/probe.h"

namespace velmora {

bool check_server(State& state, const Cancellation& cancellation)
{
    // Behind a proxy the server itself may be out of reach: the proxy is what must answer.
    const std::optional<ProxyEndpoint> proxy = state.server.proxy();
    const bool online = proxy ? has_internet_connection(proxy->host, proxy->port)
                              : has_internet_connection(state.server.host, state.server.port);
    // No window shows yet: the player sees nothing happen, so the wait is kept short.
    if (online) {
        RetryPolicy policy = startup_retry_policy();
        policy.cancellation = &cancellation;
        state.updater = get_updater(state.version, state.server, state.updater, policy);
    } else {
        debug_print("No internet connection available.");
    }
    return online;
}

}  // namespace velmora
