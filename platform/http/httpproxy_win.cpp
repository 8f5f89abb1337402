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

} // namespace

// The user's Internet Options, as the WinINet based component used them. Automatic
// configuration scripts are not evaluated: such a system is reached directly.
SystemProxy systemHttpProxy() {
    SystemProxy result;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return result;
    result.useEnvironment = false;
    result.proxy = httpEntry(narrow(config.lpszProxy));
    result.noProxy = bypassList(narrow(config.lpszProxyBypass));
    GlobalFree(config.lpszProxy);
    GlobalFree(config.lpszProxyBypass);
    GlobalFree(config.lpszAutoConfigUrl);
    return result;
}

} // namespace platform
