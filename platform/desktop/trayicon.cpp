#include "platform/desktop/trayicon.h"
#include "platform/desktop/trayhost.h"
#include <QAction>
#include <QApplication>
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

QString trayHintMenuText(const QString& hint) {
    QString line = hint;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(", "));
    line.replace(QLatin1Char('\n'), QStringLiteral(", "));
    line.replace(QLatin1Char('\r'), QStringLiteral(", "));
    line.replace(QLatin1Char('&'), QStringLiteral("&&")); // not a shortcut mark
    return line;
}

QString trayHintMenuText(const QString& hint, const QFontMetrics& metrics, int width) {
    QString line = trayHintMenuText(hint);
    const qsizetype at = line.indexOf(QStringLiteral(" @ "));
    const qsizetype close = at < 0 ? -1 : line.indexOf(QLatin1Char(')'), at);
    if (close < 0 || metrics.horizontalAdvance(line) <= width)
        return line;
    const QString port = line.mid(at + 3, close - at - 3);
    const int rest = metrics.horizontalAdvance(line) - metrics.horizontalAdvance(port);
    const QString shorter = metrics.elidedText(
        port, Qt::ElideMiddle, std::max(width - rest, metrics.averageCharWidth() * 24));
    return line.left(at + 3) + shorter + line.mid(close);
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), hostWatch_(new TrayHostWatch(this)) {
    connect(hostWatch_, &TrayHostWatch::appeared, this, [this] {
        if (wanted_ && !icon_)
            makeNativeIcon();
        emit hostAppeared();
    });
    if (!hostWatch_->mayStillCome())
        makeNativeIcon();
}

TrayIcon::~TrayIcon() {
    if (icon_)
        icon_->hide();
}

// Qt's icon is made only where its kind cannot change any more: Qt chooses between a
// StatusNotifierItem and XEmbed once, when the first icon is made.
void TrayIcon::makeNativeIcon() {
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setIcon(image_);
    icon_->setToolTip(toolTip_);
    icon_->setContextMenu(menu_);
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { handleActivation(reason); });
    icon_->setVisible(wanted_);
}

void TrayIcon::setIcon(const QIcon& icon) {
    image_ = icon;
    if (icon_)
        icon_->setIcon(icon);
}

void TrayIcon::setPopupMenu(QMenu* menu) {
    menu_ = menu;
    if (icon_)
        icon_->setContextMenu(menu);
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
    menuHint_ = text.section(QLatin1Char('|'), 0, 0);
    toolTip_ = hint_;
    toolTip_.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (icon_)
        icon_->setToolTip(toolTip_);
    showHintEntry();
}

void TrayIcon::setHintEntry(QAction* entry, const QString& whileEmpty) {
    hintEntry_ = entry;
    hintWhileEmpty_ = whileEmpty;
    if (hintEntry_)
        hintEntry_->setEnabled(false); // a line to read, not a command
    showHintEntry();
}

void TrayIcon::setHintEntryLead(const QString& lead) {
    hintLead_ = lead;
    showHintEntry();
}

void TrayIcon::showHintEntry() {
    if (!hintEntry_)
        return;
    QString lead = hintLead_;
    lead.replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (hint_.isEmpty())
        hintEntry_->setText(lead.isEmpty() ? hintWhileEmpty_ : lead);
    else
        hintEntry_->setText(lead.isEmpty() ? hintEntryText()
                                           : lead + QStringLiteral(" — ") + hintEntryText());
}

// A long port is elided from the whole hint; any other long hint is cut as the tooltip is.
QString TrayIcon::hintEntryText() const {
    const QString elided = trayHintMenuText(menuHint_, QFontMetrics(QApplication::font("QMenu")));
    return elided != trayHintMenuText(menuHint_) ? elided : trayHintMenuText(hint_);
}

void TrayIcon::show() {
    wanted_ = true;
    if (icon_)
        icon_->show();
    else if (hostWatch_->isPresent())
        makeNativeIcon();
}
void TrayIcon::hide() {
    wanted_ = false;
    if (icon_)
        icon_->hide();
}
bool TrayIcon::isShown() const {
    return icon_ && icon_->isVisible();
}
bool TrayIcon::isHostAvailable() {
    return TrayHostWatch::isPresentNow();
}
bool TrayIcon::isIconHosted() const {
    return icon_ && isHostAvailable();
}
QSystemTrayIcon& TrayIcon::native() {
    if (!icon_)
        makeNativeIcon();
    return *icon_;
}

const char kInTrayNotice[] =
    "Halvex - Radex ONE goes on in the notification area. If its icon is not in sight, click the "
    "arrow (^) beside the clock; drag the icon onto the taskbar to keep it there.";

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
    if (!isHostAvailable() || !icon_ || !icon_->isVisible())
        return false;
    if (messageSeam())
        messageSeam()(title, text, kind);
    else
        icon_->showMessage(title, text, kind);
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
        window_->isMinimized() && isIconHosted()) {
        // Hiding inside the state change confuses some window managers; do it right after.
        QTimer::singleShot(0, window_, [w = window_] {
            if (w && w->isMinimized())
                w->hide();
        });
#ifdef Q_OS_WIN
        if (!toldWhere_)
            toldWhere_ = showMessage(window_->windowTitle(), QString::fromUtf8(kInTrayNotice));
#endif
    }
    return QObject::eventFilter(watched, event);
}

} // namespace platform
