#include "platform/desktop/desktopnotifier.h"
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
}

bool notifyDesktop(const QString& title, const QString& text, NotificationUrgency urgency) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Asked of the bus daemon, which answers at once; the service itself may be activatable.
    const auto registered = bus.interface()->isServiceRegistered(kService);
    if (!registered.isValid() || !registered.value()) {
        const auto activatable = bus.interface()->activatableServiceNames();
        if (!activatable.isValid() || !activatable.value().contains(kService))
            return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                       kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(urgency)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("halvex-radex"));
    call << QCoreApplication::applicationName() << uint(0) << QStringLiteral("halvex-radex")
         << title << text << QStringList() << hints << int(-1);
    return bus.send(call);
}

} // namespace platform
