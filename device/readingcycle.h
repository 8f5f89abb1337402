#pragma once
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {
class SerialPort;
}

// What the reading cycle uses of the main window's components.
struct RadexLink {
    platform::SerialPort* serialPort = nullptr;
    std::function<QString()> selectedPortName;       // presentPortsCombo's selected entry, or ""
    std::function<void(const QString&)> setTrayHint; // trayIcon's hint
};

// One reading cycle: the count as decimal text, or empty when it failed before the count was
// decoded. Never throws. Stores the count in CPM when it fits.
QString runReadingCycle(RadexLink& link);
// The wake-up exchange; its errors go to the caller.
void wakeDevice(RadexLink& link);
// Hexadecimal text ("$" put in front when missing) to an integer; throws on empty or bad text.
std::int64_t hexToInt(const QString& text);

// Every pause of the cycle goes through this. Empty (the default): std::this_thread::sleep_for.
// A long-running test shortens the pauses with it; the program never sets it.
using CyclePause = std::function<void(std::chrono::milliseconds)>;
void setCyclePause(CyclePause pause);
