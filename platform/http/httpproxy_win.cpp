#include "platform/http/httpproxy.h"
#include <windows.h>
#include <winhttp.h>

namespace platform {
namespace {

std::string narrow(const wchar_t* text) {
    if (!text || !*text)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// "host:port" or "http=host:port;https=..."; an entry without a scheme serves every scheme.
std::string httpEntry(const std::string& list) {
    std::string any;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find_first_of("; ", pos);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = trim(list.substr(pos, end - pos));
        const auto eq = entry.find('=');
        if (eq == std::string::npos) {
            if (any.empty())
                any = entry;
        } else if (_stricmp(entry.substr(0, eq).c_str(), "http") == 0) {
            return entry.substr(eq + 1);
        }
        pos = end + 1;
    }
    return any;
}

// "*.corp;intranet;<local>" -> ".corp,intranet"; the no_proxy form has no "<local>".
std::string bypassList(const std::string& list) {
    std::string out;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find_first_of("; ", pos);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = trim(list.substr(pos, end - pos));
        if (entry.rfind("*.", 0) == 0)
            entry.erase(0, 1);
        if (!entry.empty() && entry != "<local>")
            out += (out.empty() ? "" : ",") + entry;
        pos = end + 1;
    }
    return out;
}

std::wstring wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

// What the configuration script or the network's automatic detection chooses for url; false
// when neither gives an answer (no script there, none found, a script that fails).
bool automaticProxy(const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config, const std::string& url,
                    SystemProxy& result) {
    const bool script = config.lpszAutoConfigUrl && *config.lpszAutoConfigUrl;
    if (!script && !config.fAutoDetect)
        return false;
    HINTERNET session = WinHttpOpen(L"Halvex - Radex ONE", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        return false;
    // A script server or a detection that does not answer must not hold the transfer long.
    WinHttpSetTimeouts(session, 3000, 3000, 3000, 3000);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (script) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    }
    if (config.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const bool answered = WinHttpGetProxyForUrl(session, wide(url).c_str(), &options, &info);
    if (answered) {
        result.proxy = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY
                           ? httpEntry(narrow(info.lpszProxy))
                           : std::string();
        result.noProxy = bypassList(narrow(info.lpszProxyBypass));
    }
    GlobalFree(info.lpszProxy);
    GlobalFree(info.lpszProxyBypass);
    WinHttpCloseHandle(session);
    return answered;
}

} // namespace

// The user's Internet Options: the configuration script and "Automatically detect settings"
// first, through WinHTTP, then the fixed proxy, as browsers use them.
SystemProxy systemHttpProxy(const std::string& url) {
    SystemProxy result;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return result;
    result.useEnvironment = false;
    if (!automaticProxy(config, url, result)) {
        result.proxy = httpEntry(narrow(config.lpszProxy));
        result.noProxy = bypassList(narrow(config.lpszProxyBypass));
    }
    GlobalFree(config.lpszProxy);
    GlobalFree(config.lpszProxyBypass);
    GlobalFree(config.lpszAutoConfigUrl);
    return result;
}

} // namespace platform
