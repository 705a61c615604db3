// Players behind an office or school proxy: the installer goes through the proxy the usual
// variables name, and the connectivity check asks the proxy, not the server behind it.
#include "installer/documents/document_source.h"
#include "installer/base/printable_text.h"
#include "installer/server/http_client.h"
#include "installer/server/probe.h"
#include "installer/server/proxy.h"
#include "installer/server/system_proxies.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/install_fixture.h"
#include "tests/support/server_fixture.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>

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

// Sets the proxy variables for one test and puts back what was there.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& https_proxy) : ProxyEnvironment({{"https_proxy", https_proxy}}) {}
    explicit ProxyEnvironment(const std::map<std::string, std::string>& values)
    {
        for (const char* name : names) {
            if (const char* value = std::getenv(name))
                saved_[name] = value;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ProxyEnvironment()
    {
        for (const char* name : names)
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static constexpr const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                            "no_proxy",    "NO_PROXY",    "http_proxy"};
    std::map<std::string, std::string> saved_;
};

// The way libcurl itself takes to a URL. It is given a proxy on loopback, and every direct
// connection is pointed at loopback as well; the socket it then asks for is refused before it
// is opened, so nothing is sent anywhere, and the port it asked for tells the way it chose.
enum class Way { direct, proxy, neither };

constexpr std::uint16_t proxy_port = 3128;
constexpr std::uint16_t direct_port = 4433;
const std::string loopback_proxy = "http://127.0.0.1:" + std::to_string(proxy_port);

curl_socket_t note_port_and_refuse(void* port, curlsocktype, curl_sockaddr* address)
{
    if (address->family == AF_INET)
        *static_cast<int*>(port) = ntohs(reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_port);
    else if (address->family == AF_INET6)
        *static_cast<int*>(port) = ntohs(reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_port);
    return CURL_SOCKET_BAD;
}

// With `no_proxy` the proxy and the list are libcurl options; without, libcurl reads both from
// the environment, as it does in the installer.
Way libcurl_way(const std::string& host, const std::optional<std::string>& no_proxy)
{
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_to(
        curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(direct_port)).c_str()), &curl_slist_free_all);
    if (!curl || !connect_to)
        return Way::neither;
    const std::string url = "https://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + "/";
    int port = 0;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    if (no_proxy) {
        curl_easy_setopt(curl.get(), CURLOPT_PROXY, loopback_proxy.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, no_proxy->c_str());
    }
    curl_easy_setopt(curl.get(), CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_OPENSOCKETFUNCTION, &note_port_and_refuse);
    curl_easy_setopt(curl.get(), CURLOPT_OPENSOCKETDATA, &port);
    curl_easy_perform(curl.get());
    return port == proxy_port ? Way::proxy : port == direct_port ? Way::direct : Way::neither;
}

struct NoProxyCase {
    friend void PrintTo(const NoProxyCase& c, std::ostream* os)
    {
        *os << '"' << printable_text(c.list) << "\" for " << c.host;
    }
    const char* list;
    const char* host;
    bool named;
};

class NoProxyList : public ::testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxyList, NamesTheHostsLibcurlConnectsToDirectly)
{
    const NoProxyCase& c = GetParam();
    EXPECT_EQ(no_proxy_names(c.host, c.list), c.named);
    EXPECT_EQ(libcurl_way(c.host, c.list), c.named ? Way::direct : Way::proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoProxyList,
    ::testing::Values(
        // Addresses: the address itself, or a range.
        NoProxyCase{"127.0.0.0/8", "127.0.0.1", true}, NoProxyCase{"127.0.0.0/8", "127.255.0.9", true},
        NoProxyCase{"127.0.0.0/8", "128.0.0.1", false}, NoProxyCase{"10.0.0.0/8, 127.0.0.1/32", "127.0.0.1", true},
        NoProxyCase{"192.168.0.0/16", "192.168.255.1", true}, NoProxyCase{"192.168.0.0/16", "192.169.0.1", false},
        NoProxyCase{"172.16.0.0/12", "172.31.1.1", true}, NoProxyCase{"172.16.0.0/12", "172.32.1.1", false},
        NoProxyCase{"127.0.0.1", "127.0.0.1", true}, NoProxyCase{"127.0.0.1/0", "127.0.0.1", true},
        NoProxyCase{"127.0.0.1/0", "127.0.0.2", false}, NoProxyCase{"127.0.0.1/", "127.0.0.1", true},
        NoProxyCase{"127.0.0.0/33", "127.0.0.1", false}, NoProxyCase{"127.0.0.0/-8", "127.0.0.1", false},
        NoProxyCase{"127.0.0.0/8x", "127.0.0.1", true}, NoProxyCase{"127.0.0.1.", "127.0.0.1", false},
        NoProxyCase{".127.0.0.1", "127.0.0.1", false}, NoProxyCase{"0.0.1", "127.0.0.1", false},
        NoProxyCase{"127.000.0.1", "127.0.0.1", false}, NoProxyCase{"127.0.0.1:443", "127.0.0.1", false},
        NoProxyCase{"localhost", "127.0.0.1", false},
        // An address with a dot at its end is a name to libcurl: no range names it.
        NoProxyCase{"127.0.0.0/8", "127.0.0.1.", false}, NoProxyCase{"127.0.0.1", "127.0.0.1.", true},
        // IPv6 addresses are compared as written.
        NoProxyCase{"::1", "::1", true}, NoProxyCase{"0::1", "::1", false}, NoProxyCase{"::1/128", "::1", false},
        NoProxyCase{"FE80::A", "fe80::a", true},
        // "*" counts only as the whole list; there are no other patterns.
        NoProxyCase{"*", "dist.example.net", true}, NoProxyCase{"*", "127.0.0.1", true},
        NoProxyCase{"*,other.example", "dist.example.net", false}, NoProxyCase{" *", "dist.example.net", false},
        NoProxyCase{"*.example.net", "dist.example.net", false}, NoProxyCase{"dist.example.*", "dist.example.net", false},
        // Names: the name itself or a domain it is in.
        NoProxyCase{"dist.example.net", "dist.example.net", true}, NoProxyCase{"example.net", "dist.example.net", true},
        NoProxyCase{".example.net", "dist.example.net", true}, NoProxyCase{".example.net", "example.net", true},
        NoProxyCase{"net", "dist.example.net", true}, NoProxyCase{"ample.net", "dist.example.net", false},
        NoProxyCase{"t", "dist.example.net", false}, NoProxyCase{"dist.example.net", "example.net", false},
        NoProxyCase{"EXAMPLE.Net", "dist.example.net", true}, NoProxyCase{"dist.example.net.", "dist.example.net", true},
        NoProxyCase{"dist.example.net", "dist.example.net.", true}, NoProxyCase{"..example.net", "dist.example.net", false},
        NoProxyCase{"example.net:443", "dist.example.net", false}, NoProxyCase{"dist.example.net/24", "dist.example.net", false},
        // Separators: commas, blanks, or runs of both; nothing else.
        NoProxyCase{"other.example dist.example.net", "dist.example.net", true},
        NoProxyCase{",, other.example ,\tdist.example.net ,", "dist.example.net", true},
        NoProxyCase{"other.example;dist.example.net", "dist.example.net", false},
        NoProxyCase{"dist.example.net\n", "dist.example.net", false}, NoProxyCase{",,,", "dist.example.net", false},
        NoProxyCase{"", "dist.example.net", false}));

TEST(ProxyFor, TakesTheVariablesAsLibcurlTakesThem)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        bool proxied;
    };
    const std::vector<Case> cases = {
        {"https_proxy", {{"https_proxy", loopback_proxy}}, true},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", loopback_proxy}}, true},
        {"an empty https_proxy counts as unset", {{"https_proxy", ""}, {"HTTPS_PROXY", loopback_proxy}}, true},
        {"all_proxy", {{"all_proxy", loopback_proxy}}, true},
        {"ALL_PROXY", {{"https_proxy", ""}, {"ALL_PROXY", loopback_proxy}}, true},
        {"http_proxy is for http only", {{"http_proxy", loopback_proxy}}, false},
        {"no_proxy range", {{"https_proxy", loopback_proxy}, {"no_proxy", "127.0.0.0/8"}}, false},
        {"NO_PROXY", {{"https_proxy", loopback_proxy}, {"NO_PROXY", "127.0.0.1"}}, false},
        {"no_proxy before NO_PROXY", {{"https_proxy", loopback_proxy}, {"no_proxy", "a"}, {"NO_PROXY", "127.0.0.1"}}, true},
        {"an empty no_proxy counts as unset", {{"https_proxy", loopback_proxy}, {"no_proxy", ""}, {"NO_PROXY", "*"}}, false},
    };
    for (const Case& c : cases) {
        const ProxyEnvironment environment(c.environment);
        EXPECT_EQ(proxy_for("127.0.0.1", system_environment, nullptr).has_value(), c.proxied) << c.name;
        EXPECT_EQ(libcurl_way("127.0.0.1", std::nullopt), c.proxied ? Way::proxy : Way::direct) << c.name;
    }
}

class BehindAProxy : public test::ServerTest {};

TEST_F(BehindAProxy, AServerTheNoProxyRangeNamesIsReachedDirectly)
{
    // The proxy named does not answer; no_proxy exempts the server by a range of addresses, so
    // libcurl goes straight to it, and the connectivity check must ask the server, not the proxy.
    publish("updater.json", R"({"linux": {"run": "direct"}})");
    const ProxyEnvironment environment({{"https_proxy", "http://127.0.0.1:" + std::to_string(test::closed_port())},
                                        {"no_proxy", "localhost, 127.0.0.0/8"}});
    EXPECT_EQ(proxy_for(settings().host), std::nullopt);
    EXPECT_TRUE(environment_decides_proxy(settings().host));
    EXPECT_TRUE(has_internet_connection(settings().host, settings().port));
    EXPECT_EQ(get_updater(Profile{"posix"}, settings(), "default"), "direct");
}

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
    client.use_system_proxies(std::make_shared<SystemProxies>([&](const std::string&) -> std::optional<std::string> {
        ++asked;
        return "http://127.0.0.1:" + std::to_string(proxy.port());
    }));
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
    second.use_system_proxies(std::make_shared<SystemProxies>([&](const std::string&) -> std::optional<std::string> {
        ++asked;
        return "http://127.0.0.1:" + std::to_string(test::closed_port());
    }));
    EXPECT_TRUE(second.get(url("files/a.bin"), [](std::string_view) { return true; }).ok());
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(other.tunnels().empty());
}

class ARunBehindTheSystemsProxy : public test::InstallTest {};

TEST_F(ARunBehindTheSystemsProxy, AsksTheSystemOncePerHostForTheWholeRun)
{
    // On Windows one answer may take automatic detection and a script's run, seconds each: the
    // connectivity check, every document and the downloads of a run share the one answer.
    test::ConnectProxy proxy;
    const ProxyEnvironment environment(std::map<std::string, std::string>{});
    publish("updater.json", R"({"linux": {"run": "through-the-proxy"}})");
    publish_runtime("runtime archive");
    publish_manifest({{"a.jar", entry("a.jar", "ay")}, {"b.jar", entry("b.jar", "bee")}});
    std::atomic<int> asked = 0;
    State run_state = state();
    run_state.server.proxies = std::make_shared<SystemProxies>([&](const std::string&) -> std::optional<std::string> {
        ++asked;
        return "http://127.0.0.1:" + std::to_string(proxy.port());
    });

    EXPECT_EQ(run_state.server.proxy(), (ProxyEndpoint{"127.0.0.1", proxy.port()}));
    EXPECT_EQ(get_updater(run_state.version, run_state.server, "default"), "through-the-proxy");
    run(run_state);
    EXPECT_EQ(test::read_file(install / "a.jar"), "ay");
    EXPECT_EQ(test::read_file(install / "b.jar"), "bee");
    EXPECT_EQ(asked, 1);
    // "updater.json", "manifest.json", "java.json" twice, each by its own client, then the downloads.
    EXPECT_GE(proxy.tunnels().size(), 5u);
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
