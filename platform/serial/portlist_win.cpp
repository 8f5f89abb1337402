// The serial ports present on Windows: the data of the values under SERIALCOMM, which the
// serial drivers fill with the COM names they serve.
#include "platform/serial/serialport.h"

#include <windows.h>

#include <cstring>

namespace platform {

namespace {

// Far beyond any port name; a longer value counts as one that cannot be read.
constexpr DWORD kMaxValueName = 256;
constexpr DWORD kMaxData = 256;

} // namespace

std::vector<std::string> listPortNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        char valueName[kMaxValueName];
        DWORD valueNameSize = kMaxValueName;
        BYTE data[kMaxData];
        DWORD dataSize = kMaxData;
        DWORD type = 0;
        if (RegEnumValueA(key, index, valueName, &valueNameSize, nullptr, &type, data, &dataSize) !=
            ERROR_SUCCESS)
            break; // the end, or a value that cannot be read: keep what came before
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            break; // data that is not text is no port name either
        // The stored text need not end in a zero; it ends at the first one.
        const char* text = reinterpret_cast<const char*>(data);
        names.emplace_back(text, strnlen(text, dataSize));
    }
    RegCloseKey(key);
    sortPortNames(names);
    return names;
}

} // namespace platform
