// Starting with the session on Windows: the Run value of the test's own prefix is written as
// REG_SZ with the quoted program and --autostart, read back by the registry's own call, shows
// as on only for this program and while Task Manager has not switched it off, and is removed.
#include "check.h"
#include "platform/autostart/autostart.h"

#include <windows.h>

#include <string>

namespace {

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApproved[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kName[] = L"Halvex - Radex ONE";

struct RunValue {
    bool present = false;
    DWORD type = 0;
    std::wstring data;
};

RunValue readRunValue() {
    RunValue v;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return v;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, kName, nullptr, &v.type, nullptr, &bytes) == ERROR_SUCCESS) {
        std::wstring data(bytes / sizeof(wchar_t), L'\0');
        if (RegQueryValueExW(key, kName, nullptr, &v.type, reinterpret_cast<BYTE*>(data.data()),
                             &bytes) == ERROR_SUCCESS) {
            v.present = true;
            data.resize(bytes / sizeof(wchar_t));
            while (!data.empty() && data.back() == L'\0')
                data.pop_back();
            v.data = data;
        }
    }
    RegCloseKey(key);
    return v;
}

std::string utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// As Task Manager marks an entry: 12 bytes, the first 3 for off, 2 for on.
void markApproval(BYTE first) {
    HKEY key = nullptr;
    REQUIRE(RegCreateKeyExW(HKEY_CURRENT_USER, kApproved, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr) == ERROR_SUCCESS);
    BYTE data[12] = {first};
    REQUIRE(RegSetValueExW(key, kName, 0, REG_BINARY, data, sizeof data) == ERROR_SUCCESS);
    RegCloseKey(key);
}

struct Program {
    const char* row;
    std::string path;    // as Qt names it, UTF-8 with '/'
    std::wstring stored; // what the Run value must hold
};

} // namespace

TEST_CASE(autostart_writes_reads_and_removes_the_run_value) {
    const Program programs[] = {
        {"plain", "C:/Halvex/halvex-radex.exe", L"\"C:\\Halvex\\halvex-radex.exe\" --autostart"},
        {"blanks", "C:/Program Files/Halvex Radex/halvex-radex.exe",
         L"\"C:\\Program Files\\Halvex Radex\\halvex-radex.exe\" --autostart"},
        {"non-ASCII", "C:/Users/J\xc3\xbcrgen/\xd0\x9f\xd1\x80\xd0\xbe/halvex-radex.exe",
         L"\"C:\\Users\\J\u00fcrgen\\\u041f\u0440\u043e\\halvex-radex.exe\" --autostart"},
        {"shell characters", "C:/a & b (x86) %PATH% ;,=/halvex-radex.exe",
         L"\"C:\\a & b (x86) %PATH% ;,=\\halvex-radex.exe\" --autostart"},
    };
    for (const Program& p : programs) {
        wintest::Row row(p.row);
        CHECK(!platform::isAutostartEnabled(p.path));
        CHECK_EQ(platform::setAutostartEnabled(true, p.path), std::string());
        const RunValue v = readRunValue();
        CHECK(v.present);
        CHECK_EQ(v.type, DWORD(REG_SZ)); // %PATH% stays as it is, never expanded
        CHECK_EQ(utf8(v.data), utf8(p.stored));
        CHECK_EQ(platform::autostartCommand(p.path), utf8(p.stored));
        CHECK(platform::isAutostartEnabled(p.path));
        // Paths compare as Windows compares file names: case does not count, others do.
        std::string upper = p.path;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        CHECK(platform::isAutostartEnabled(upper));
        CHECK(!platform::isAutostartEnabled("C:/Other/halvex-radex.exe"));

        CHECK_EQ(platform::setAutostartEnabled(false, p.path), std::string());
        CHECK(!readRunValue().present);
        CHECK(!platform::isAutostartEnabled(p.path));
    }
    // Removing what is not there is no failure.
    CHECK_EQ(platform::setAutostartEnabled(false, "C:/Halvex/halvex-radex.exe"), std::string());
    CHECK(platform::autostartLocation().find("Software\\Microsoft\\Windows\\CurrentVersion\\Run") !=
          std::string::npos);
}

TEST_CASE(autostart_switched_off_in_task_manager_shows_off_until_turned_on) {
    const std::string program = "C:/Program Files/Halvex/halvex-radex.exe";
    REQUIRE(platform::setAutostartEnabled(true, program).empty());
    markApproval(3);
    CHECK(!platform::isAutostartEnabled(program));
    markApproval(2);
    CHECK(platform::isAutostartEnabled(program));
    markApproval(3);
    // Turning it on again clears Task Manager's mark.
    CHECK_EQ(platform::setAutostartEnabled(true, program), std::string());
    CHECK(platform::isAutostartEnabled(program));
    CHECK_EQ(platform::setAutostartEnabled(false, program), std::string());
    CHECK(!readRunValue().present);
}
