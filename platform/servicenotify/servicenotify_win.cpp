#include "platform/servicenotify/servicenotify.h"

// The station is not built for Windows; the desktop program has no service manager to tell.
namespace platform {

bool notifyReady() {
    return false;
}
bool notifyStatus(const QString&) {
    return false;
}
bool notifyWatchdog() {
    return false;
}
bool notifyStopping() {
    return false;
}
std::optional<std::chrono::milliseconds> watchdogPingInterval() {
    return std::nullopt;
}

} // namespace platform
