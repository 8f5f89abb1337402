#pragma once
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <QMenu>
#include <QWidget>

namespace platform {

// The program's icon in the notification area. A left click (on release) hides the window to
// the tray or brings it back; a right click or the keyboard opens the popup menu; minimising
// the window hides it to the tray. Without a tray host the window keeps its taskbar button
// and minimises normally, so the program stays reachable.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override; // removes the icon

    static constexpr int kMaxHintLength = 127;

    void SetIcon(const QIcon& icon);
    void SetPopupMenu(QMenu* menu);
    QMenu* PopupMenu() const { return menu_; }
    // The window the icon hides and restores; its minimise goes to the tray.
    void SetWindow(QWidget* window);

    // The text before the first "|", at most 127 characters; CR LF shows as a line break.
    void SetHint(const QString& text);
    QString Hint() const { return hint_; }

    // Adds the icon to the notification area / removes it.
    void Show();
    void Hide();
    bool IsShown() const;
    // A tray host is present right now.
    static bool HostAvailable();

    // Shown: visible and not minimised. In the tray: hidden, no taskbar button.
    bool WindowShown() const;
    void HideToTray();
    void RestoreFromTray();

    // What an activation of the icon does; the icon's own signal lands here.
    void HandleActivation(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon& Native() { return icon_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSystemTrayIcon icon_;
    QPointer<QMenu> menu_;
    QPointer<QWidget> window_;
    QString hint_;
};

// The hint as the tray shows it: the text before the first "|", at most 127 characters.
QString TrayHintText(const QString& text);

} // namespace platform
