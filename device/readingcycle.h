#pragma once
#include "common/types.h"
#include "common/reading.h"
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace platform {
class SerialPort;
}

// What the reading cycle uses of the main window's components.
struct RadexLink {
    platform::SerialPort* serialPort = nullptr;
    std::function<QString()> selectedPortName;       // presentPortsCombo's selected entry, or ""
    std::function<void(const QString&)> setTrayHint; // trayIcon's hint
};

// What one reading cycle gave.
struct ReadingOutcome {
    QString text;                 // the count as decimal text; empty when none was decoded
    std::optional<Count> reading; // the count this cycle stored in lastCount, if it did
    std::optional<Reading> made;  // that reading with its time and the answer's dose values
    bool deviceMissing = false;   // "COM port not available": no port, or no answer at all
};

// One reading cycle. Never throws. Stores the count in lastCount when it fits. Only the count
// request's own answer gives a count; anything else on the line fails the cycle.
ReadingOutcome readDevice(RadexLink& link);
// readDevice's text: the count, or empty when the cycle failed before a count was decoded.
QString runReadingCycle(RadexLink& link);
// The wake-up exchange; its errors go to the caller.
void wakeDevice(RadexLink& link);
// Hexadecimal text ("$" put in front when missing) to an integer; throws on empty or bad text.
std::int64_t hexToInt(const QString& text);

// Every pause of the cycle goes through this. Empty (the default): std::this_thread::sleep_for.
// A long-running test shortens the pauses with it, a window test looks into them; the program
// never sets it.
using CyclePause = std::function<void(std::chrono::milliseconds)>;
void setCyclePause(CyclePause pause);
