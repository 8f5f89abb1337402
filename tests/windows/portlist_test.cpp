// The port list read from HKLM\HARDWARE\DEVICEMAP\SERIALCOMM of the test's own wine prefix.
// The program runs as administrator there, so it writes the key itself.
#include "check.h"
#include "platform/serial/serialport.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

constexpr char kKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct Value {
    std::string name;
    DWORD type;
    std::string data;        // REG_SZ text, or the raw bytes of other types
    bool closingZero = true; // REG_SZ: store the zero that ends the text
};

// Replaces the key's values with the given ones, created in this order.
void writeSerialComm(const std::vector<Value>& values) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
    HKEY key = nullptr;
    REQUIRE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS);
    for (const Value& v : values) {
        const std::string bytes = v.type == REG_SZ && v.closingZero ? v.data + '\0' : v.data;
        const LONG rc = RegSetValueExA(key, v.name.c_str(), 0, v.type,
                                       reinterpret_cast<const BYTE*>(bytes.data()),
                                       static_cast<DWORD>(bytes.size()));
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(key);
            REQUIRE(rc == ERROR_SUCCESS);
        }
    }
    RegCloseKey(key);
}

// What a plain enumeration sees, in its order: tells whether a failure comes from the unit.
std::vector<std::string> valueNamesInEnumerationOrder() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char name[1024];
        DWORD size = sizeof name;
        if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}

const std::string kDword("\x05\x00\x00\x00", 4);

} // namespace

TEST_CASE(port_list_is_every_name_sorted_without_regard_to_case) {
    writeSerialComm({{"\\Device\\Serial0", REG_SZ, "COM2"},
                     {"\\Device\\Serial1", REG_SZ, "COM10"},
                     {"\\Device\\Silabser0", REG_SZ, "com3"},
                     {"\\Device\\VCP0", REG_SZ, "COM1"},
                     {"\\Device\\VCP1", REG_SZ, "COM100"}});
    CHECK_EQ(platform::listPortNames(),
             (std::vector<std::string>{"COM1", "COM10", "COM100", "COM2", "com3"}));
}

TEST_CASE(port_list_keeps_the_names_before_a_value_that_cannot_be_read) {
    // Names sort as they are created, so the enumeration order is known whichever order
    // the registry keeps.
    const struct {
        const char* row;
        Value bad;
    } rows[] = {
        {"text longer than any port name", {"\\Device\\C", REG_SZ, std::string(300, 'X')}},
        {"value name longer than any device",
         {"\\Device\\C" + std::string(300, 'x'), REG_SZ, "COM9"}},
        {"number instead of text", {"\\Device\\C", REG_DWORD, kDword}},
        {"binary data", {"\\Device\\C", REG_BINARY, "COM9"}},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        writeSerialComm({{"\\Device\\A", REG_SZ, "COM7"},
                         {"\\Device\\B", REG_SZ, "COM3"},
                         r.bad,
                         {"\\Device\\D", REG_SZ, "COM1"}});
        const auto order = valueNamesInEnumerationOrder();
        REQUIRE(order.size() == 4 && order[2] == r.bad.name && order[3] == "\\Device\\D");
        CHECK_EQ(platform::listPortNames(), (std::vector<std::string>{"COM3", "COM7"}));
    }
}

TEST_CASE(port_list_is_empty_without_the_key_or_its_values) {
    writeSerialComm({});
    CHECK_EQ(platform::listPortNames(), std::vector<std::string>{});
    REQUIRE(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey) == ERROR_SUCCESS);
    CHECK_EQ(platform::listPortNames(), std::vector<std::string>{});
}

TEST_CASE(port_list_takes_text_up_to_its_first_zero) {
    // The registry stores what it is given: text need not end in a zero, or may go on after one.
    writeSerialComm({{"\\Device\\A", REG_SZ, "COM4", false},
                     {"\\Device\\B", REG_SZ, std::string("COM5\0junk", 9)}});
    CHECK_EQ(platform::listPortNames(), (std::vector<std::string>{"COM4", "COM5"}));
}
