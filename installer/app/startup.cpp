#include "installer/app/startup.h"

#include "installer/base/build_config.h"
#include "installer/platform/dpi_awareness.h"
#include "installer/platform/home_directory.h"
#include "installer/base/log.h"
#include "installer/base/log_flusher.h"
#include "installer/app/start_sequence.h"
#include "installer/documents/document_source.h"
#include "installer/server/probe.h"
#include "installer/ui/offline_notice.h"
#include "installer/ui/options_page.h"
#include "installer/ui/window.h"

#include <QApplication>
#include <QWidget>

#include <string>

namespace velmora {

int run_installer(const char* program_name)
{
    const LogFlusher log_flusher;
    ReleaseKeysRead keys = read_release_keys(build::release_keys);
    if (!keys.reason.empty()) {
        // Built to require signed releases but with no key that reads: refuse every release
        // rather than take them unsigned (the build's configure step already checks the keys).
        debug_print("The release keys of this build do not read: " + keys.reason + ".");
        keys.keys = {ReleaseKey{"unreadable", {}}};
    }
    ServerSettings server{build::server, build::server_port, TrustStore::built_in(), std::move(keys.keys)};
    State state = start_sequence(Profile::current(), std::move(server), home_directory());

    if (state.version.is_nt()) {
        if (auto failure = declare_dpi_awareness())
            debug_print("Failed to set DPI awareness: " + *failure);
    }

    // Behind a proxy the server itself may be out of reach: the proxy is what must answer.
    const std::optional<ProxyEndpoint> proxy = state.server.proxy();
    const bool online = proxy ? has_internet_connection(proxy->host, proxy->port)
                              : has_internet_connection(state.server.host, state.server.port);
    // No window shows yet: the player sees nothing happen, so the wait is kept short.
    if (online)
        state.updater = get_updater(state.version, state.server, state.updater, startup_retry_policy());
    else
        debug_print("No internet connection available.");

    // The installer takes no arguments, and Qt's own (-platform, -reverse, -qwindowtitle, …)
    // must not change how it runs: the toolkit sees the program's name alone.
    std::string name = program_name != nullptr ? program_name : "velmora-installer";
    int toolkit_argc = 1;
    char* toolkit_argv[] = {name.data(), nullptr};
    QApplication app(toolkit_argc, toolkit_argv);
    QWidget* root = create_window(online ? QStringLiteral("640x480") : QStringLiteral("640x160"));
    if (online)
        window_p1(root, state);
    else
        build_offline_notice(root, build::auth_server);
    root->show();
    app.exec();
    return 0;
}

}  // namespace velmora
