#include "platform/desktop/desktopnotifier.h"

// Windows shows the tray icon's own notifications in the system's look (toasts): no second way.
namespace platform {

bool notifyDesktop(const QString&, const QString&, NotificationUrgency) {
    return false;
}

} // namespace platform
