#include "platform/servicenotify/servicenotify.h"
#include <algorithm>
#include <systemd/sd-daemon.h>

namespace platform {

namespace {
// unset_environment 0: a later call (the next watchdog ping) needs NOTIFY_SOCKET still.
bool send(const QByteArray& state) {
    return sd_notify(0, state.constData()) > 0;
}
} // namespace

bool notifyReady() {
    return send("READY=1");
}

bool notifyStatus(const QString& status) {
    // One line: a line feed would start another assignment in the datagram.
    QString line = status;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return send("STATUS=" + line.toUtf8());
}

bool notifyWatchdog() {
    return send("WATCHDOG=1");
}

bool notifyStopping() {
    return send("STOPPING=1");
}

std::optional<std::chrono::milliseconds> watchdogPingInterval() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return std::nullopt;
    return std::chrono::milliseconds(std::max<uint64_t>(1, usec / 2000));
}

} // namespace platform
