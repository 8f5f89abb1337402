// The Win32 serial unit against the Radex ONE simulator, reached through a COM device of the
// wine prefix that points at the simulator's pseudo-terminal. The script passes the port
// (--com), the count the simulator answers with (--cpm) and the file that holds the
// simulator's output, where it reports every frame it received (--frames).
#include "check.h"
#include "platform/serial/serialport.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The six requests of one reading cycle, as they go out on the line.
// clang-format off
const Bytes kCycle[6] = {
    {0x7B, 0xFF, 0x20, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x5D, 0x00, 0x01, 0x00, 0x0C, 0x00, 0xF2, 0xFF},
    {0x7B, 0xFF, 0x20, 0x00, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x5C, 0x00, 0x01, 0x00, 0x0C, 0x00, 0xF2, 0xFF},
    {0x7B, 0xFF, 0x20, 0x00, 0x06, 0x00, 0x03, 0x00, 0x00, 0x00, 0x5B, 0x00, 0x01, 0x08, 0x0C, 0x00, 0xF2, 0xF7},
    {0x7B, 0xFF, 0x20, 0x00, 0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x5A, 0x00, 0x00, 0x08, 0x0C, 0x00, 0xF3, 0xF7},
    {0x7B, 0xFF, 0x20, 0x00, 0x06, 0x00, 0x05, 0x00, 0x00, 0x00, 0x59, 0x00, 0x01, 0x00, 0x0C, 0x00, 0xF2, 0xFF},
    {0x7B, 0xFF, 0x20, 0x00, 0x06, 0x00, 0x06, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00, 0x08, 0x0C, 0x00, 0xF3, 0xF7},
};
// clang-format on

std::string simulatorPort() {
    const std::string port = wintest::option("com");
    REQUIRE(!port.empty()); // the script names the simulator's port
    return port;
}

void send(platform::SerialPort& port, const Bytes& frame) {
    port.write(frame.data(), frame.size());
}

// The count field: the little-endian 32 bits before the answer's last two bytes.
std::uint32_t countOf(const Bytes& answer) {
    REQUIRE(answer.size() >= 6);
    const std::size_t at = answer.size() - 6;
    return std::uint32_t(answer[at]) | std::uint32_t(answer[at + 1]) << 8 |
           std::uint32_t(answer[at + 2]) << 16 | std::uint32_t(answer[at + 3]) << 24;
}

// The frames the simulator reported so far on its output: "request N: 7B FF ...".
std::vector<Bytes> framesReceived() {
    std::vector<Bytes> frames;
    std::ifstream log(wintest::option("frames"));
    std::string line;
    while (std::getline(log, line)) {
        const std::size_t colon = line.find(':');
        if (line.rfind("request ", 0) != 0 || colon == std::string::npos)
            continue;
        Bytes frame;
        std::istringstream pairs(line.substr(colon + 1));
        unsigned byte = 0;
        while (pairs >> std::hex >> byte)
            frame.push_back(std::uint8_t(byte));
        if (!frame.empty())
            frames.push_back(frame);
    }
    return frames;
}

std::vector<Bytes> framesSince(std::size_t already) {
    auto frames = framesReceived();
    frames.erase(frames.begin(), frames.begin() + std::min(already, frames.size()));
    return frames;
}

DCB commStateSeenByAnotherHandle(const std::string& port) {
    // Wine shares a serial device between handles despite the exclusive open; the second
    // handle shows the line settings the unit left on the device.
    HANDLE other = CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    REQUIRE(other != INVALID_HANDLE_VALUE);
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    const BOOL ok = GetCommState(other, &dcb);
    CloseHandle(other);
    REQUIRE(ok);
    return dcb;
}

void spoilLineSettings(const std::string& port) {
    HANDLE other = CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    REQUIRE(other != INVALID_HANDLE_VALUE);
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    GetCommState(other, &dcb);
    dcb.BaudRate = CBR_19200;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fParity = TRUE;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    const BOOL ok = SetCommState(other, &dcb);
    CloseHandle(other);
    REQUIRE(ok);
}

} // namespace

TEST_CASE(serial_wake_up_and_reading_exchanges_give_the_six_frames_and_the_count) {
    const std::string cpmText = wintest::option("cpm");
    REQUIRE(!cpmText.empty());
    const std::uint32_t cpm = std::stoul(cpmText);
    const std::size_t before = framesReceived().size();

    platform::SerialPort port;
    port.setPortName(simulatorPort());

    // Wake-up exchange: four requests, 100 ms apart, answers read and dropped.
    port.open();
    for (int i = 0; i < 4; ++i) {
        send(port, kCycle[i]);
        Sleep(100);
        port.read(64);
    }
    port.close();
    CHECK(!port.isOpen());
    Sleep(200);

    // Reading exchange on a freshly opened port; the last answer carries the count.
    port.open();
    send(port, kCycle[4]);
    Sleep(250);
    port.read(64);
    send(port, kCycle[5]);
    Sleep(250);
    const Bytes answer = port.read(64);
    port.close();

    CHECK(!answer.empty() && answer.size() <= 64);
    if (answer.size() >= 6)
        CHECK_EQ(countOf(answer), cpm);

    std::vector<Bytes> frames;
    for (int tries = 0; tries < 50 && frames.size() < 6; ++tries, Sleep(20))
        frames = framesSince(before);
    REQUIRE(frames.size() == 6);
    for (int i = 0; i < 6; ++i) {
        wintest::Row row("frame " + std::to_string(i + 1));
        CHECK_EQ(frames[i], kCycle[i]);
    }
}

TEST_CASE(serial_open_applies_the_line_settings) {
    const std::string name = simulatorPort();
    spoilLineSettings(name);
    const DCB spoilt = commStateSeenByAnotherHandle(name);
    REQUIRE(spoilt.BaudRate == CBR_19200 && spoilt.fOutxCtsFlow && spoilt.fInX);
    platform::SerialPort port;
    port.setPortName(name);
    port.open();
    const DCB dcb = commStateSeenByAnotherHandle(name);
    port.close();
    // Only what the terminal keeps can be seen: a pseudo-terminal stays at 8 bits without
    // parity whatever is asked, and wine rebuilds the rest of the DCB from the terminal.
    CHECK_EQ(dcb.BaudRate, DWORD(CBR_9600));
    CHECK_EQ(int(dcb.StopBits), ONESTOPBIT);
    CHECK(!dcb.fOutxCtsFlow);
    CHECK(!dcb.fOutX);
    CHECK(!dcb.fInX);
}

// Another program's line settings come back when the port is let go, as on POSIX. The time-outs
// are restored too, but wine keeps them per handle, so no other handle can see them here.
TEST_CASE(serial_close_restores_the_line_settings_found_at_open) {
    const std::string name = simulatorPort();
    spoilLineSettings(name);
    const DCB found = commStateSeenByAnotherHandle(name);
    REQUIRE(found.BaudRate == CBR_19200 && found.fOutxCtsFlow && found.fInX);
    platform::SerialPort port;
    port.setPortName(name);
    port.open();
    REQUIRE(commStateSeenByAnotherHandle(name).BaudRate == CBR_9600);
    port.close();
    const DCB after = commStateSeenByAnotherHandle(name);
    CHECK_EQ(after.BaudRate, found.BaudRate);
    CHECK_EQ(int(after.StopBits), int(found.StopBits));
    CHECK_EQ(bool(after.fOutxCtsFlow), bool(found.fOutxCtsFlow));
    CHECK_EQ(bool(after.fInX), bool(found.fInX));
    CHECK_EQ(bool(after.fOutX), bool(found.fOutX));
}

TEST_CASE(serial_read_returns_at_once_and_keeps_what_it_did_not_take) {
    platform::SerialPort port;
    port.setPortName(simulatorPort());
    port.open();
    const DWORD start = GetTickCount();
    CHECK(port.read(64).empty());        // nothing asked, nothing there
    CHECK(GetTickCount() - start < 500); // no waiting for bytes: the cycle's pauses are fixed

    send(port, kCycle[5]);
    Sleep(250);
    const Bytes firstPart = port.read(4);
    const Bytes rest = port.read(64);
    port.close();
    CHECK_EQ(firstPart.size(), std::size_t(4));
    CHECK(!rest.empty());
}

TEST_CASE(serial_close_discards_what_was_not_read) {
    platform::SerialPort port;
    port.setPortName(simulatorPort());
    port.open();
    send(port, kCycle[5]);
    Sleep(250);
    port.close();
    port.open();
    Sleep(50);
    CHECK(port.read(64).empty());
    port.close();
}

TEST_CASE(serial_open_twice_keeps_the_open_port) {
    platform::SerialPort port;
    port.setPortName(simulatorPort());
    port.open();
    port.open();
    CHECK(port.isOpen());
    send(port, kCycle[5]);
    Sleep(250);
    CHECK(!port.read(64).empty());
    port.close();
    CHECK(!port.isOpen());
    port.close(); // not open: nothing
}

TEST_CASE(serial_failures_raise_and_leave_the_port_closed) {
    const struct {
        const char* row;
        std::string name;
    } rows[] = {
        {"empty name", ""}, {"no such port", "COM77"}, {"device that is no serial port", "NUL"}};
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        platform::SerialPort port;
        port.setPortName(r.name);
        CHECK_THROWS(platform::SerialError, port.open());
        CHECK(!port.isOpen());
        CHECK_THROWS(platform::SerialError, port.read(64));
        CHECK_THROWS(platform::SerialError, send(port, kCycle[0]));
    }
}

TEST_CASE(serial_new_port_name_reopens_an_open_port) {
    platform::SerialPort port;
    port.setPortName(simulatorPort());
    port.open();
    port.setPortName(simulatorPort()); // same name: stays open as it is
    CHECK(port.isOpen());
    CHECK_THROWS(platform::SerialError, port.setPortName("COM77"));
    CHECK(!port.isOpen());
    CHECK_EQ(port.portName(), std::string("COM77"));
    port.setPortName(simulatorPort()); // closed: only stored
    CHECK(!port.isOpen());
}

namespace {

bool waitForFile(const std::string& path, DWORD ms) {
    for (DWORD waited = 0; waited < ms; waited += 50, Sleep(50))
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
    return false;
}

void mark(const std::string& path) {
    CloseHandle(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
}

// The device answers a request on the port: it is there.
bool answers(platform::SerialPort& port) {
    send(port, kCycle[0]);
    Sleep(100);
    return !port.read(64).empty();
}

} // namespace

// The script unplugs the device (stops the simulator behind the port) after "readyN", says
// "goneN", and after "closedN" plugs in a new one under the same name and says "backN".
// Round 1 finds the device gone in a write, round 2 in a read.
TEST_CASE_ON_REQUEST(serial_port_lets_go_of_a_device_that_is_gone_and_opens_it_again) {
    const std::string folder = wintest::option("handshake");
    REQUIRE(!folder.empty());
    platform::SerialPort port;
    port.setPortName(simulatorPort());
    port.open();
    REQUIRE(answers(port));
    const struct {
        const char* row;
        void (*transfer)(platform::SerialPort&);
    } rounds[] = {
        {"write", [](platform::SerialPort& p) { send(p, kCycle[0]); }},
        {"read", [](platform::SerialPort& p) { p.read(64); }},
    };
    for (int i = 0; i < 2; ++i) {
        wintest::Row row(rounds[i].row);
        const std::string n = std::to_string(i + 1);
        mark(folder + "/ready" + n);
        REQUIRE(waitForFile(folder + "/gone" + n, 30000));
        try {
            rounds[i].transfer(port);
            wintest::fail(__FILE__, __LINE__, "the transfer on the vanished device succeeded");
        } catch (const platform::SerialError& e) {
            std::printf("    note: %s\n", e.what());
        }
        CHECK(!port.isOpen()); // let go, so the re-plugged device can be opened
        mark(folder + "/closed" + n);
        REQUIRE(waitForFile(folder + "/back" + n, 30000));
        port.open();
        CHECK(port.isOpen());
        CHECK(answers(port)); // the new device behind the same name
    }
    port.close();
}
