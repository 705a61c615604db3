// Players behind an office or school proxy: the installer goes through the proxy the usual
// variables name, and the connectivity check asks the proxy, not the server behind it.
#include "installer/server/documents.h"
#include "installer/server/http_client.h"
#include "installer/server/probe.h"
#include "installer/server/proxy.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/server_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace velmora {
namespace {

EnvironmentLookup environment_of(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

TEST(ProxyFor, ReadsTheVariablesLibcurlReads)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::optional<ProxyEndpoint> proxy;
    };
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"https_proxy", {{"https_proxy", "http://proxy.school.example:3128"}}, ProxyEndpoint{"proxy.school.example", 3128}},
        {"upper case", {{"HTTPS_PROXY", "proxy.example:8080"}}, ProxyEndpoint{"proxy.example", 8080}},
        {"lower case first", {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}}, ProxyEndpoint{"a", 1}},
        {"all_proxy", {{"all_proxy", "socks5://gate:1081"}}, ProxyEndpoint{"gate", 1081}},
        {"credentials and a path", {{"https_proxy", "http://user:p%40ss@proxy:3128/"}}, ProxyEndpoint{"proxy", 3128}},
        {"no port", {{"https_proxy", "http://proxy"}}, ProxyEndpoint{"proxy", 1080}},
        {"an https proxy without port", {{"https_proxy", "https://gate.example"}}, ProxyEndpoint{"gate.example", 443}},
        {"IPv6", {{"https_proxy", "http://[::1]:3128"}}, ProxyEndpoint{"::1", 3128}},
        {"no_proxy names the host", {{"https_proxy", "p:1"}, {"no_proxy", "localhost, dist.example.net"}}, std::nullopt},
        {"no_proxy names its domain", {{"https_proxy", "p:1"}, {"NO_PROXY", ".example.net"}}, std::nullopt},
        {"no_proxy for everything", {{"https_proxy", "p:1"}, {"no_proxy", "*"}}, std::nullopt},
        {"no_proxy for another", {{"https_proxy", "p:1"}, {"no_proxy", "ample.net,other.example.net"}}, ProxyEndpoint{"p", 1}},
        {"a port that is no port", {{"https_proxy", "http://proxy:99999"}}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proxy_for("dist.example.net", environment_of(c.environment)), c.proxy) << c.name;
}

TEST(ProxyFor, AsksTheSystemOnlyWhereTheEnvironmentSaysNothing)
{
    std::vector<std::string> asked;
    const SystemProxyLookup system = [&](const std::string& url) -> std::optional<std::string> {
        asked.push_back(url);
        return "office-proxy.example:8080";
    };
    EXPECT_EQ(proxy_for("dist.example.net", environment_of({}), system), (ProxyEndpoint{"office-proxy.example", 8080}));
    EXPECT_EQ(asked, std::vector<std::string>{"https://dist.example.net/"});
    EXPECT_EQ(proxy_for("dist.example.net", environment_of({{"https_proxy", "p:1"}}), system), (ProxyEndpoint{"p", 1}));
    EXPECT_EQ(proxy_for("dist.example.net", environment_of({{"no_proxy", "*"}}), system), std::nullopt);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(proxy_for("dist.example.net", environment_of({}), [](const std::string&) { return std::nullopt; }),
              std::nullopt);
}

TEST(WindowsProxySettings, ListsGiveTheProxyForHttps)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"proxy.example:8080", "proxy.example:8080"},
        {"http=web:80;https=secure:443;ftp=files:21", "secure:443"},
        {"HTTPS=secure:443", "secure:443"},
        {"http=web:80;ftp=files:21", std::nullopt},
        {"socks=gate:1080", std::nullopt},
        {"first:3128; second:3128", "first:3128"},
        {"  spaced:1  ", "spaced:1"},
        {"", std::nullopt},
        {";;", std::nullopt},
    };
    for (const auto& [list, proxy] : cases)
        EXPECT_EQ(https_proxy_in_windows_list(list), proxy) << list;
}

TEST(WindowsProxySettings, BypassListsNameHostsByPattern)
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

// Sets the proxy variables for one test and puts back what was there.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& https_proxy)
    {
        for (const char* name : names) {
            if (const char* value = std::getenv(name))
                saved_[name] = value;
            ::unsetenv(name);
        }
        ::setenv("https_proxy", https_proxy.c_str(), 1);
    }
    ~ProxyEnvironment()
    {
        for (const char* name : names)
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static constexpr const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
    std::map<std::string, std::string> saved_;
};

class BehindAProxy : public test::ServerTest {};

TEST_F(BehindAProxy, DocumentsComeThroughTheProxyTheEnvironmentNames)
{
    test::ConnectProxy proxy;
    ASSERT_NE(proxy.port(), 0);
    publish("updater.json", R"({"linux": {"run": "through-the-proxy"}})");
    const ProxyEnvironment environment("http://127.0.0.1:" + std::to_string(proxy.port()));

    EXPECT_EQ(get_updater(Profile{"posix"}, settings(), "default"), "through-the-proxy");
    const auto tunnels = proxy.tunnels();
    ASSERT_FALSE(tunnels.empty());
    for (const std::string& tunnel : tunnels)
        EXPECT_EQ(tunnel, "127.0.0.1:" + std::to_string(server->port()));
}

TEST_F(BehindAProxy, RequestsComeThroughTheProxyTheSystemNames)
{
    test::ConnectProxy proxy;
    publish("files/a.bin", "through the system's proxy");
    const ProxyEnvironment environment("");
    HttpClient client(test::test_trust());
    int asked = 0;
    client.use_system_proxy([&](const std::string&) -> std::optional<std::string> {
        ++asked;
        return "127.0.0.1:" + std::to_string(proxy.port());
    });
    for (int i = 0; i < 2; ++i) {
        std::string body;
        const TransferResult result = client.get(url("files/a.bin"), [&](std::string_view chunk) {
            body.append(chunk);
            return true;
        });
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(body, "through the system's proxy");
    }
    EXPECT_EQ(asked, 1);  // once per host
    EXPECT_FALSE(proxy.tunnels().empty());

    // A proxy in the environment is libcurl's to use; the system is not asked.
    test::ConnectProxy other;
    const ProxyEnvironment named("http://127.0.0.1:" + std::to_string(other.port()));
    HttpClient second(test::test_trust());
    second.use_system_proxy([&](const std::string&) -> std::optional<std::string> {
        ++asked;
        return "127.0.0.1:" + std::to_string(test::closed_port());
    });
    EXPECT_TRUE(second.get(url("files/a.bin"), [](std::string_view) { return true; }).ok());
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(other.tunnels().empty());
}

TEST_F(BehindAProxy, TheConnectivityCheckAsksTheProxy)
{
    test::ConnectProxy proxy;
    const ProxyEnvironment environment("http://127.0.0.1:" + std::to_string(proxy.port()));
    const auto endpoint = proxy_for("dist.example.net");
    ASSERT_TRUE(endpoint);
    EXPECT_TRUE(has_internet_connection(endpoint->host, endpoint->port));
    // Where the proxy named does not answer, the installer is offline.
    const ProxyEnvironment nowhere("http://127.0.0.1:" + std::to_string(test::closed_port()));
    const auto closed = proxy_for("dist.example.net");
    ASSERT_TRUE(closed);
    EXPECT_FALSE(has_internet_connection(closed->host, closed->port));
}

}  // namespace
}  // namespace velmora
