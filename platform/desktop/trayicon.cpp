#include "platform/desktop/trayicon.h"
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>

namespace platform {

QString trayHintText(const QString& text) {
    QString shown = text.section(QLatin1Char('|'), 0, 0);
    shown.truncate(TrayIcon::kMaxHintLength);
    return shown;
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { handleActivation(reason); });
}

TrayIcon::~TrayIcon() {
    icon_.hide();
}

void TrayIcon::setIcon(const QIcon& icon) {
    icon_.setIcon(icon);
}

void TrayIcon::setPopupMenu(QMenu* menu) {
    menu_ = menu;
    icon_.setContextMenu(menu);
}

void TrayIcon::setWindow(QWidget* window) {
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_)
        window_->installEventFilter(this);
}

void TrayIcon::setHint(const QString& text) {
    hint_ = trayHintText(text);
    QString tip = hint_;
    tip.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    icon_.setToolTip(tip);
}

void TrayIcon::show() {
    icon_.show();
}
void TrayIcon::hide() {
    icon_.hide();
}
bool TrayIcon::isShown() const {
    return icon_.isVisible();
}
bool TrayIcon::isHostAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::isWindowShown() const {
    return window_ && window_->isVisible() && !window_->isMinimized();
}

void TrayIcon::hideToTray() {
    if (window_)
        window_->hide(); // a hidden window has no taskbar button
}

void TrayIcon::restoreFromTray() {
    if (!window_)
        return;
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void TrayIcon::handleActivation(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        // A covered but open window counts as shown: the click hides it.
        if (isWindowShown())
            hideToTray();
        else
            restoreFromTray();
        break;
    case QSystemTrayIcon::Context:
        // Some trays open the menu themselves before reporting the activation.
        if (menu_ && !menu_->isVisible())
            menu_->popup(QCursor::pos());
        break;
    default: // a double click adds nothing to its first click
        break;
    }
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::WindowStateChange &&
        window_->isMinimized() && isHostAvailable()) {
        // Hiding inside the state change confuses some window managers; do it right after.
        QTimer::singleShot(0, window_, [w = window_] {
            if (w && w->isMinimized())
                w->hide();
        });
    }
    return QObject::eventFilter(watched, event);
}

} // namespace platform
