// The system proxy for plain HTTP, from the user's Internet Options in the test's own prefix.
// The options are written as the Internet Options dialog keeps them: the ProxyEnable,
// ProxyServer and ProxyOverride values and the binary DefaultConnectionSettings. Wine's WinHTTP
// reads only the latter.
#include "check.h"
#include "platform/http/httpproxy.h"

#include <windows.h>
#include <winsock2.h>

#include <string>
#include <thread>

namespace {

constexpr char kSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct Options {
    bool enabled;
    std::string server;      // kept by Windows also while the proxy is switched off
    std::string override;    // the exceptions, ';' separated
    std::string script = {}; // "Use automatic configuration script", its address
};

void append32(std::string& blob, DWORD value) {
    blob.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void appendText(std::string& blob, const std::string& text) {
    append32(blob, DWORD(text.size()));
    blob += text;
}

// Version, change counter, flags (1 direct, 2 proxy), then length-prefixed proxy, exceptions
// and configuration script address.
std::string connectionSettings(const Options& o) {
    std::string blob;
    append32(blob, 0x46);
    append32(blob, 1);
    append32(blob, (o.enabled ? 3 : 1) | (o.script.empty() ? 0 : 4));
    appendText(blob, o.server);
    appendText(blob, o.override);
    appendText(blob, o.script);
    blob.append(32, '\0');
    return blob;
}

void setValue(HKEY key, const char* name, DWORD type, const std::string& bytes) {
    REQUIRE(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           DWORD(bytes.size())) == ERROR_SUCCESS);
}

void writeInternetOptions(const Options& o) {
    HKEY key = nullptr;
    REQUIRE(RegCreateKeyExA(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) == ERROR_SUCCESS);
    const DWORD enable = o.enabled;
    setValue(key, "ProxyEnable", REG_DWORD,
             std::string(reinterpret_cast<const char*>(&enable), sizeof enable));
    setValue(key, "ProxyServer", REG_SZ, o.server + '\0');
    setValue(key, "ProxyOverride", REG_SZ, o.override + '\0');
    RegCloseKey(key);
    REQUIRE(RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kSettings) + "\\Connections").c_str(),
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == ERROR_SUCCESS);
    setValue(key, "DefaultConnectionSettings", REG_BINARY, connectionSettings(o));
    RegCloseKey(key);
}

void clearInternetOptions() {
    for (const char* name : {"ProxyEnable", "ProxyServer", "ProxyOverride"})
        RegDeleteKeyValueA(HKEY_CURRENT_USER, kSettings, name);
    RegDeleteKeyValueA(HKEY_CURRENT_USER, (std::string(kSettings) + "\\Connections").c_str(),
                       "DefaultConnectionSettings");
}

} // namespace

TEST_CASE(http_proxy_follows_the_internet_options) {
    const struct {
        const char* row;
        Options options;
        std::string proxy, noProxy;
    } rows[] = {
        {"proxy with exceptions",
         {true, "proxy.example:8080", "*.corp;intranet"},
         "proxy.example:8080",
         ".corp,intranet"},
        {"one proxy for every scheme", {true, "all.example:3128", ""}, "all.example:3128", ""},
        {"switched off, server text kept", {false, "proxy.example:8080", "*.corp"}, "", ""},
        {"per-scheme list, local names",
         {true, "ftp=files.example:21;http=web.example:80;https=secure.example:443",
          "<local>;*.corp"},
         "web.example:80",
         ".corp"},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        writeInternetOptions(r.options);
        const platform::SystemProxy proxy =
            platform::systemHttpProxy("http://halvex.example/halvex.php");
        CHECK(!proxy.useEnvironment); // the system's choice, not the environment's
        CHECK_EQ(proxy.proxy, r.proxy);
        CHECK_EQ(proxy.noProxy, r.noProxy);
    }
    clearInternetOptions();
}

// A configuration script on a loopback server decides per address; a script address where
// nothing answers leaves the fixed proxy.
TEST_CASE(http_proxy_follows_the_configuration_script) {
    WSADATA wsa;
    REQUIRE(WSAStartup(MAKEWORD(2, 2), &wsa) == 0);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof a;
    REQUIRE(::bind(s, reinterpret_cast<sockaddr*>(&a), length) == 0 && ::listen(s, 8) == 0);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    const std::string script =
        "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/proxy.pac";
    std::thread server([s] {
        const std::string body = "function FindProxyForURL(url, host) {\n"
                                 "  if (host == \"direct.example\") return \"DIRECT\";\n"
                                 "  return \"PROXY script.example:3128; DIRECT\";\n}\n";
        for (;;) {
            SOCKET c = ::accept(s, nullptr, nullptr);
            if (c == INVALID_SOCKET)
                return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            const std::string answer =
                "HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            ::send(c, answer.data(), int(answer.size()), 0);
            ::shutdown(c, SD_SEND);
            ::closesocket(c);
        }
    });
    const struct {
        const char* row;
        std::string script, url, proxy;
    } rows[] = {
        {"the script names a proxy", script, "http://halvex.example/halvex.php",
         "script.example:3128"},
        {"the script says DIRECT", script, "http://direct.example/", ""},
        {"no script there: the fixed proxy", "http://127.0.0.1:1/none.pac",
         "http://halvex.example/halvex.php", "fixed.example:8080"},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        writeInternetOptions({true, "fixed.example:8080", "", r.script});
        const platform::SystemProxy proxy = platform::systemHttpProxy(r.url);
        CHECK(!proxy.useEnvironment);
        CHECK_EQ(proxy.proxy, r.proxy);
    }
    ::closesocket(s); // ends the server's accept
    server.join();
    clearInternetOptions();
}
