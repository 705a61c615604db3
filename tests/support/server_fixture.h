#pragma once

#include "installer/documents/server_settings.h"
#include "installer/engine/state.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_server/dev_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmora::test {

/// The development certificates made at build time.
std::filesystem::path pki(const std::string& name);

/// The roots the tests trust: the development CA only.
std::shared_ptr<const TrustStore> test_trust();

/// Starts a development server on loopback that serves `root`, with the named certificate.
std::unique_ptr<dev::DevServer> start_server(const std::filesystem::path& root,
                                             const std::string& certificate = "server");

/// A test with a release folder served over HTTPS on loopback and an install folder.
class ServerTest : public ::testing::Test {
protected:
    ServerTest();

    /// Settings that reach the server of this test.
    ServerSettings settings() const;
    /// A State for the "posix" profile that installs into `install`.
    State state(const std::string& profile = "posix") const;
    /// "https://127.0.0.1:{port}/{path}".
    std::string url(const std::string& path) const;
    /// Puts a file into the served release folder.
    void publish(const std::string& path, const std::string& content) const;

    TempDir release;
    TempDir install_root;
    std::filesystem::path install;
    std::unique_ptr<dev::DevServer> server;
};

/// A port on loopback where nothing listens.
int closed_port();

}  // namespace velmora::test
