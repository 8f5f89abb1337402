#include "platform/desktop/display.h"
#include <QGuiApplication>

bool platform::canPlaceWindows() {
    // "wayland", and its variants for other buffer integrations ("wayland-egl").
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
