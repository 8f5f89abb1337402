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

namespace {
TrayIcon::MessageSeam& messageSeam() {
    static TrayIcon::MessageSeam seam;
    return seam;
}
} // namespace

void TrayIcon::setMessageSeam(MessageSeam seam) {
    messageSeam() = std::move(seam);
}

bool TrayIcon::showMessage(const QString& title, const QString& text,
                           QSystemTrayIcon::MessageIcon kind) {
    if (!isHostAvailable() || !icon_.isVisible())
        return false;
    if (messageSeam())
        messageSeam()(title, text, kind);
    else
        icon_.showMessage(title, text, kind);
    return true;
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
        // The program comes to the front with its menu; a window in the tray stays there, as
        // only a left click brings it back.
        if (isWindowShown() && !window_->isActiveWindow()) {
            // Qt takes no activation while a popup is open, so the menu the tray may have
            // opened already goes, and it opens again once the window is active.
            if (menu_)
                menu_->hide();
            menuPending_ = true;
            menuAt_ = QCursor::pos();
            window_->raise();
            window_->activateWindow();
            // A desktop that refuses the activation must not cost the menu.
            QTimer::singleShot(kActivationWaitMs, this, [this] { openPendingMenu(); });
        } else if (menu_ && !menu_->isVisible()) {
            // Some trays open the menu themselves before reporting the activation.
            menu_->popup(QCursor::pos());
        }
        break;
    default: // a double click adds nothing to its first click
        break;
    }
}

void TrayIcon::openPendingMenu() {
    if (!menuPending_)
        return;
    menuPending_ = false;
    if (menu_ && !menu_->isVisible())
        menu_->popup(menuAt_);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::WindowActivate && menuPending_) {
        // Qt is still making the window active here; the menu opens once it is done.
        QTimer::singleShot(0, this, [this] { openPendingMenu(); });
    }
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
