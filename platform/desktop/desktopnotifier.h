#pragma once
#include <QString>

namespace platform {

// A desktop notification through the session's notification service
// (org.freedesktop.Notifications), which every desktop with a notification area offers and which
// shows it in the desktop's own look. False when there is no such service (Windows, a bare X
// session): the caller falls back to the tray icon's balloon. The call does not wait for the
// service's answer.
enum class NotificationUrgency { Low, Normal, Critical };
bool notifyDesktop(const QString& title, const QString& text,
                   NotificationUrgency urgency = NotificationUrgency::Normal);

} // namespace platform
