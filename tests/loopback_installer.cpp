// The installer program as it is built, but for a development server on loopback at the port
// a test names in VELMORA_LOOPBACK_PORT, trusting only the development CA: the tests run the
// program itself (its arguments, exit statuses, signals and log file) without a second build
// of the whole installer for a test server. Only what a build fixes differs.
#include "installer/app/startup.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    velmora::InstallerBuild build;
    build.server = [] {
        const char* port = std::getenv("VELMORA_LOOPBACK_PORT");
        return velmora::ServerSettings{"127.0.0.1", static_cast<std::uint16_t>(port ? std::atoi(port) : 0),
                                       velmora::TrustStore::from_file(std::string(VELMORA_TEST_PKI_DIR) + "/ca.pem"),
                                       {}};
    };
    build.auth_server = "localhost";
    return velmora::run_installer(argc, argv, build);
}
