// Windows' own proxy settings, as Internet Options keep them, read into libcurl's terms. The
// texts are read here on every platform; tests/windows/windows_smoke.cpp reads them from the
// registry under Wine.
#include "installer/server/internet_options.h"
#include "installer/server/proxy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

struct ProxyListCase {
    friend void PrintTo(const ProxyListCase& c, std::ostream* os) { *os << '"' << c.list << '"'; }
    const char* list;
    std::optional<std::string> proxy;
};

class InternetOptionsProxyList : public ::testing::TestWithParam<ProxyListCase> {};

TEST_P(InternetOptionsProxyList, GivesTheProxyForHttpsInLibcurlsForm)
{
    EXPECT_EQ(https_proxy_in_windows_list(GetParam().list), GetParam().proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InternetOptionsProxyList,
    ::testing::Values(
        // One proxy for every scheme: an HTTP proxy, on port 80 where none is written.
        ProxyListCase{"proxy.corp", "http://proxy.corp:80"},
        ProxyListCase{"proxy.corp:8080", "http://proxy.corp:8080"},
        ProxyListCase{"10.0.0.1:3128", "http://10.0.0.1:3128"},
        ProxyListCase{"[fd00::1]:3128", "http://[fd00::1]:3128"},
        ProxyListCase{"[fd00::1]", "http://[fd00::1]:80"},
        ProxyListCase{"first:3128; second:3128", "http://first:3128"},
        ProxyListCase{"  spaced:1  ", "http://spaced:1"},
        // A proxy per scheme: the one for https.
        ProxyListCase{"http=web:81;https=secure:8443;ftp=files:21", "http://secure:8443"},
        ProxyListCase{"http=web;https=secure", "http://secure:80"},
        ProxyListCase{"HTTPS=secure:443", "http://secure:443"},
        ProxyListCase{"https=http://secure:8080", "http://secure:8080"},
        ProxyListCase{"http=web:80;ftp=files:21", std::nullopt},
        // SOCKS, where no proxy for https is set: version 4, port 1080 where none is written.
        ProxyListCase{"socks=gate:1081", "socks4://gate:1081"},
        ProxyListCase{"socks=gate", "socks4://gate:1080"},
        ProxyListCase{"http=web:80;socks=gate:1080", "socks4://gate:1080"},
        ProxyListCase{"socks=gate:1080;https=secure:8443", "http://secure:8443"},
        ProxyListCase{"SOCKS=socks5://gate", "socks5://gate:1080"},
        // Nothing usable.
        ProxyListCase{"proxy.corp:99999", std::nullopt},
        ProxyListCase{"proxy.corp:http", std::nullopt},
        ProxyListCase{"https=ftp://secure:21", std::nullopt},
        ProxyListCase{"https=", std::nullopt},
        ProxyListCase{"", std::nullopt},
        ProxyListCase{";;", std::nullopt}));

TEST(InternetOptions, TheConnectivityCheckAsksTheProxyWhereInternetOptionsMeanIt)
{
    const auto system = [](const char* list) {
        return [list](const std::string&) { return https_proxy_in_windows_list(list); };
    };
    const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(proxy_for("dist.example.net", none, system("proxy.corp")), (ProxyEndpoint{"proxy.corp", 80}));
    EXPECT_EQ(proxy_for("dist.example.net", none, system("socks=gate")), (ProxyEndpoint{"gate", 1080}));
}

TEST(InternetOptions, BypassListsNameHostsByPattern)
{
    struct Case {
        const char* host;
        const char* list;
        bool bypassed;
    };
    const std::vector<Case> cases = {
        {"intranet", "<local>", true},
        {"dist.example.net", "<local>", false},
        {"dist.example.net", "*.example.net", true},
        {"example.net", "*.example.net", false},
        {"DIST.Example.NET", "dist.example.net", true},
        {"10.1.2.3", "10.*", true},
        {"110.1.2.3", "10.*", false},
        {"dist.example.net", "other.example;  *.example.net ;<local>", true},
        {"dist.example.net", "https://dist.example.net", true},
        {"dist.example.net", "http://dist.example.net", false},
        {"dist.example.net", "dist.*.net", true},
        {"dist.example.net", "", false},
        {"dist.example.net", "*", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bypassed_by_windows_list(c.host, c.list), c.bypassed) << c.host << " / " << c.list;
}

TEST(InternetOptions, CredentialsGoOnlyToAConfiguredScriptsServer)
{
    // A server found by automatic detection may be anyone's on the network: it never gets the
    // user's credentials. A script's address the settings name may, after it asked for them.
    struct Case {
        const char* name;
        bool detect;
        bool script;
        std::vector<AutoProxyAttempt> attempts;
    };
    const std::vector<Case> cases = {
        {"nothing automatic", false, false, {}},
        {"detection", true, false, {{true, false, false}}},
        {"a script", false, true, {{false, true, false}, {false, true, true}}},
        {"both", true, true, {{true, true, false}, {false, true, true}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(auto_proxy_attempts(c.detect, c.script), c.attempts) << c.name;
}

}  // namespace
}  // namespace velmora
