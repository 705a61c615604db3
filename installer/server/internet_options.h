#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The texts of Windows' proxy settings (Internet Options, as WinINet and browsers read them)
// taken into libcurl's terms. Plain text work, built on every platform so that it is tested
// everywhere; system_proxy_win.cpp asks Windows for the texts.

namespace velmora {

/// The proxy for HTTPS requests in an Internet Options proxy list, in libcurl's form
/// ("http://host:port" or "socks4://host:port"); none for a direct connection. Entries are
/// separated by ';' or white space, each "host[:port]" (every scheme) or "scheme=host[:port]".
/// The first entry for every scheme or for "https" names an HTTP proxy, on port 80 where none
/// is written, as Internet Options mean it; without one, a "socks=" entry names a SOCKS
/// version 4 proxy, on port 1080 where none is written. A host may be written with a scheme of
/// libcurl's ("http://", "socks5://", …), which is then kept. None when the list names only
/// other schemes ("http=", "ftp=") or its entry does not read.
std::optional<std::string> https_proxy_in_windows_list(std::string_view list);

/// True when an Internet Options bypass list names `host`: entries separated by ';' (or ',' and
/// white space), each a name or address with '*' matching any run of characters, a leading
/// "https://" naming the scheme, and "<local>" for every name without a dot.
bool bypassed_by_windows_list(const std::string& host, std::string_view list);

/// One call to WinHTTP's automatic proxy configuration: which of automatic detection and the
/// configured script it tries, and whether a server that asks for credentials gets the user's
/// Windows logon ("auto-logon").
struct AutoProxyAttempt {
    bool detect = false;
    bool script = false;
    bool auto_logon = false;

    bool operator==(const AutoProxyAttempt&) const = default;
};

/// The calls that resolve an automatic configuration, in order, for settings that ask for
/// automatic detection (`detect`) and/or name a script (`script`); each call after the first
/// is made only when the one before failed because a server asked for credentials. The first
/// never logs on. The retry asks the configured script alone: whoever answers detection
/// (WPAD, by DHCP or a DNS name) may be any machine on the network, and auto-logon would hand
/// it the user's credentials; a script's address the user or the administrator set is trusted
/// that far, as browsers trust it.
std::vector<AutoProxyAttempt> auto_proxy_attempts(bool detect, bool script);

}  // namespace velmora
