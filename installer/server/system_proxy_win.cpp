#include "installer/server/system_proxy.h"

#include "installer/platform/windows_text.h"
#include "installer/server/internet_options.h"

#include <windows.h>
#include <winhttp.h>

namespace velmora {

namespace {

// The strings WinHTTP hands over are the caller's to free with GlobalFree.
struct GlobalText {
    LPWSTR text = nullptr;
    GlobalText() = default;
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText()
    {
        if (text != nullptr)
            GlobalFree(text);
    }
    std::string utf8() const { return text != nullptr ? narrow(text) : std::string(); }
};

struct Session {
    HINTERNET handle = nullptr;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    explicit Session(HINTERNET opened) : handle(opened) {}
    ~Session()
    {
        if (handle != nullptr)
            WinHttpCloseHandle(handle);
    }
};

// The host of an "https://host[:port]/..." address, without brackets or port.
std::string host_of(const std::string& url)
{
    std::string rest = url.substr(url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string::npos)
        rest.erase(0, at + 1);
    if (rest.starts_with('['))
        return rest.substr(1, rest.find(']') - 1);
    return rest.substr(0, rest.rfind(':'));
}

// The outcome of one WinHTTP resolution: the proxy list it gave (empty for a direct
// connection), or the error it failed with.
struct Resolution {
    std::optional<std::string> proxies;
    DWORD error = 0;
};

Resolution resolve(const Session& session, const std::string& url, const AutoProxyAttempt& attempt, LPCWSTR script)
{
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (attempt.detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (attempt.script) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script;
    }
    options.fAutoLogonIfChallenged = attempt.auto_logon ? TRUE : FALSE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.handle, widen(url).c_str(), &options, &info))
        return {std::nullopt, GetLastError()};
    GlobalText proxy, bypass;
    proxy.text = info.lpszProxy;
    bypass.text = info.lpszProxyBypass;
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxy.text == nullptr)
        return {std::string(), 0};  // the configuration says: connect directly
    return {proxy.utf8(), 0};
}

// What an automatic configuration (a script, or one found by detection) says; none when it
// could not be had, so that the static settings are used, as browsers do.
std::optional<std::optional<std::string>> automatic_proxy(const std::string& url, bool detect, LPCWSTR script)
{
    const Session session(WinHttpOpen(L"VelmoraInstaller/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.handle == nullptr)
        return std::nullopt;
    // Detection asks DHCP and DNS, and a script is fetched: neither may hold the player long.
    WinHttpSetTimeouts(session.handle, 5000, 5000, 5000, 5000);
    // Credentials are offered only on a retry, and only to the configured script's server (see
    // auto_proxy_attempts): a detected server may be anyone's.
    for (const AutoProxyAttempt& attempt : auto_proxy_attempts(detect, script != nullptr)) {
        const Resolution resolution = resolve(session, url, attempt, script);
        if (resolution.proxies) {
            if (resolution.proxies->empty())
                return std::optional<std::string>();
            // A configuration's answer lists proxies to try in turn; the first is the one it prefers.
            return std::optional<std::string>(https_proxy_in_windows_list(*resolution.proxies));
        }
        if (resolution.error != ERROR_WINHTTP_LOGIN_FAILURE)
            break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return std::nullopt;
    GlobalText script, proxy, bypass;
    script.text = config.lpszAutoConfigUrl;
    proxy.text = config.lpszProxy;
    bypass.text = config.lpszProxyBypass;
    if (config.fAutoDetect || script.text != nullptr) {
        if (auto found = automatic_proxy(url, config.fAutoDetect != FALSE, script.text))
            return *found;
    }
    if (proxy.text == nullptr || bypassed_by_windows_list(host_of(url), bypass.utf8()))
        return std::nullopt;
    return https_proxy_in_windows_list(proxy.utf8());
}

}  // namespace velmora
