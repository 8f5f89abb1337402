#include "platform/desktop/trayhost.h"

namespace platform {

// The taskbar's notification area is there whenever Explorer runs, and Qt adds the icon again
// when Explorer's taskbar is made anew.
struct TrayHostWatch::Private {};

TrayHostWatch::TrayHostWatch(QObject* parent) : QObject(parent) {}
TrayHostWatch::~TrayHostWatch() = default;

bool TrayHostWatch::isPresent() const {
    return true;
}
bool TrayHostWatch::isPresentNow() {
    return true;
}
bool TrayHostWatch::mayStillCome() const {
    return false;
}
void TrayHostWatch::askWatcher() {}

} // namespace platform
