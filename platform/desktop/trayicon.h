#pragma once
#include <QFontMetrics>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include <QMenu>
#include <QWidget>

class QAction;

namespace platform {

class TrayHostWatch;

// The program's icon in the notification area. A left click (on release) hides the window to
// the tray or brings it back; a right click or the keyboard brings a shown window to the front
// and opens the popup menu; minimising the window hides it to the tray. Without a tray host the
// window keeps its taskbar button and minimises normally, so the program stays reachable.
// A notification area that comes later (a panel started after the program) gets the icon then.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override; // removes the icon

    static constexpr int kMaxHintLength = 127;

    void setIcon(const QIcon& icon);
    void setPopupMenu(QMenu* menu);
    QMenu* popupMenu() const { return menu_; }
    // The window the icon hides and restores; its minimise goes to the tray.
    void setWindow(QWidget* window);

    // The text before the first "|", at most 127 characters; CR LF shows as a line break.
    void setHint(const QString& text);
    QString hint() const { return hint_; }
    // A menu entry that shows the hint on one line too (some trays show no tooltips), and
    // whileEmpty before there is one.
    void setHintEntry(QAction* entry, const QString& whileEmpty);
    // A line the entry shows first, before the hint or in place of whileEmpty (the device's
    // identity); empty: none.
    void setHintEntryLead(const QString& lead);

    // Adds the icon to the notification area / removes it.
    void show();
    void hide();
    bool isShown() const;
    // A tray host is present right now (asked of the desktop, not of Qt, see trayhost.h).
    static bool isHostAvailable();
    // Qt's icon exists and a tray host is there to show it.
    bool isIconHosted() const;

    // Shown: visible and not minimised. In the tray: hidden, no taskbar button.
    bool isWindowShown() const;
    void hideToTray();
    void restoreFromTray();

    // What an activation of the icon does; the icon's own signal lands here.
    void handleActivation(QSystemTrayIcon::ActivationReason reason);

    // Qt's icon, made once a tray host is there, or at once where none can come later. Asking
    // for it makes it at the latest, which settles Qt's choice of tray kind (tests only).
    QSystemTrayIcon& native();
    bool hasNative() const { return icon_ != nullptr; }

    // A desktop notification from the icon. None without a tray host or while the icon is not
    // shown (the log holds the same news); false then.
    bool showMessage(const QString& title, const QString& text,
                     QSystemTrayIcon::MessageIcon kind = QSystemTrayIcon::Information);
    // Takes the notifications instead of the desktop, which shows them out of a test's reach.
    using MessageSeam = std::function<void(const QString& title, const QString& text,
                                           QSystemTrayIcon::MessageIcon kind)>;
    static void setMessageSeam(MessageSeam seam);

signals:
    // A tray host has come after the icon was asked for.
    void hostAppeared();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // How long a right click's menu waits for the window to become active.
    static constexpr int kActivationWaitMs = 300;
    void openPendingMenu();
    void makeNativeIcon();
    void showHintEntry();
    QString hintEntryText() const;

    std::unique_ptr<QSystemTrayIcon> icon_;
    TrayHostWatch* hostWatch_ = nullptr;
    QIcon image_;
    QString toolTip_;
    bool wanted_ = false; // show() was asked for
    QPointer<QMenu> menu_;
    QPointer<QWidget> window_;
    QString hint_;
    QString menuHint_; // not cut to the tooltip's length: the entry elides the port instead
    QPointer<QAction> hintEntry_;
    QString hintWhileEmpty_;
    QString hintLead_;
    bool menuPending_ = false;
    bool toldWhere_ = false; // the first minimise's notice is shown
    QPoint menuAt_;
};

// What the first minimise to the tray of a run tells on Windows: Windows 11 puts a new icon
// among the hidden ones, and the program would seem gone.
extern const char kInTrayNotice[];

// The hint as the tray shows it: the text before the first "|", at most 127 characters.
QString trayHintText(const QString& text);
// The hint as one line of a menu: its lines joined by commas, "&" kept as text.
QString trayHintMenuText(const QString& hint);
// The same, no wider than width in metrics' font: a long port name ("… @ port)") loses its
// middle, down to 24 characters, so the start of a by-id path and its port number stay, and so
// do the count and time.
inline constexpr int kHintEntryWidth = 480; // about the entry with a short port
QString trayHintMenuText(const QString& hint, const QFontMetrics& metrics,
                         int width = kHintEntryWidth);

} // namespace platform
