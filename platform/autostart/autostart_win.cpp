#include "platform/autostart/autostart.h"
#include <windows.h>

namespace platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where Task Manager and Settings keep the entries a person switched off.
constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kValueName[] = L"Halvex - Radex ONE";

std::wstring widen(const std::string& text) {
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Qt names files with '/'; the Run key wants the system's own separators.
std::wstring nativePath(const std::string& program) {
    std::wstring path = widen(program);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

std::string systemMessage(LONG code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = text ? text : L"";
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : narrow(message);
}

std::wstring readString(HKEY root, const wchar_t* key, bool& found) {
    found = false;
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegGetValueW(root, key, kValueName, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     &type, nullptr, &bytes) != ERROR_SUCCESS)
        return {};
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(root, key, kValueName, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     &type, value.data(), &bytes) != ERROR_SUCCESS)
        return {};
    value.resize(wcsnlen(value.c_str(), value.size()));
    found = true;
    return value;
}

// The first byte of the approval value is even while the entry may run, odd once switched off.
bool switchedOff() {
    BYTE data[12] = {};
    DWORD bytes = sizeof data;
    return RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, kValueName, RRF_RT_REG_BINARY, nullptr,
                        data, &bytes) == ERROR_SUCCESS &&
           bytes > 0 && (data[0] & 1) != 0;
}

// The program a Run value starts: the quoted first part, or everything up to the first blank.
std::wstring commandProgram(const std::wstring& command) {
    if (!command.empty() && command[0] == L'"') {
        const auto end = command.find(L'"', 1);
        return command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
    }
    return command.substr(0, command.find(L' '));
}

} // namespace

std::string autostartCommand(const std::string& program) {
    // A Windows path holds no '"', so quoting it whole is enough.
    std::string command = "\"";
    command += narrow(nativePath(program));
    command += "\" --autostart";
    return command;
}

std::string autostartLocation() {
    return "HKEY_CURRENT_USER\\" + narrow(kRunKey) + " (" + narrow(kValueName) + ")";
}

bool isAutostartEnabled(const std::string& program) {
    bool found = false;
    const std::wstring command = readString(HKEY_CURRENT_USER, kRunKey, found);
    if (!found || switchedOff())
        return false;
    // File names compare without regard to case on Windows.
    const std::wstring started = commandProgram(command);
    const std::wstring own = nativePath(program);
    return CompareStringOrdinal(started.c_str(), int(started.size()), own.c_str(), int(own.size()),
                                TRUE) == CSTR_EQUAL;
}

std::string setAutostartEnabled(bool enabled, const std::string& program) {
    if (!enabled) {
        const LONG rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            return "Unable to remove " + autostartLocation() + ": " + systemMessage(rc);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kValueName);
        return {};
    }
    const std::wstring command = widen(autostartCommand(program));
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExW(key, kValueName, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(command.c_str()),
                            DWORD((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS)
        return "Unable to write to " + autostartLocation() + ": " + systemMessage(rc);
    // Switched off earlier in Task Manager: turning it on here means on.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kValueName);
    return {};
}

} // namespace platform
