#include "httpserver/testhttpserver.h"
#include <cstdint>
#include <string>
#include <windows.h>

namespace testhttp {
namespace {

const wchar_t kSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

void put(std::string& blob, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        blob += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The binary record WinHTTP reads the proxy from: version, counter, flags (1 direct, 2 proxy),
// then proxy, exceptions and script address, each with its length in front.
std::string connectionSettings(const std::string& server, std::uint32_t counter) {
    std::string blob;
    put(blob, 0x46);
    put(blob, counter);
    put(blob, server.empty() ? 1 : 3);
    for (const std::string& text : {server, std::string(), std::string()}) {
        put(blob, static_cast<std::uint32_t>(text.size()));
        blob += text;
    }
    return blob + std::string(32, '\0');
}

} // namespace

void useProxy(const QByteArray& url) {
    static std::uint32_t counter = 1;
    QByteArray server = url;
    if (server.startsWith("http://"))
        server.remove(0, 7);
    while (server.endsWith('/'))
        server.chop(1);
    const std::string text = server.toStdString();
    HKEY key;
    const LONG opened = RegCreateKeyExW(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, KEY_SET_VALUE,
                                        nullptr, &key, nullptr);
    if (opened != ERROR_SUCCESS)
        qFatal("test HTTP server: cannot open the Internet Options (error %ld)", long(opened));
    const DWORD enable = text.empty() ? 0 : 1;
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                   sizeof enable);
    RegSetValueExA(key, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kSettings) + L"\\Connections").c_str(), 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        qFatal("test HTTP server: cannot open the Internet Options' connections");
    const std::string blob = connectionSettings(text, ++counter);
    RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY,
                   reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size()));
    RegCloseKey(key);
}

} // namespace testhttp
