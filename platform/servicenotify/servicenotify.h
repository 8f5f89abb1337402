#pragma once
#include <QString>
#include <chrono>
#include <optional>

namespace platform {

// Telling the service manager how the program is doing: systemd's notification socket on
// Linux. Without one (not started by systemd as Type=notify, or on Windows) every call does
// nothing and says so by returning false.
bool notifyReady();
bool notifyStatus(const QString& status);
bool notifyWatchdog();
bool notifyStopping();
// How often the watchdog wants to hear from the program (half its time-out), when it watches
// this process.
std::optional<std::chrono::milliseconds> watchdogPingInterval();

} // namespace platform
