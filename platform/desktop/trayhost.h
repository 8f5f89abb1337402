#pragma once
#include <QObject>
#include <memory>

namespace platform {

// Whether a notification area is there to take the program's icon, and word when one comes:
// on Linux a StatusNotifierWatcher with a host on the session bus, or an XEmbed tray manager on
// the X display; on Windows the taskbar's, always.
//
// It asks without making a tray icon: Qt settles once per process, when it makes its first
// icon, whether it uses the watcher, so an icon made before the panel has started would never
// reach a StatusNotifierItem host.
class TrayHostWatch : public QObject {
    Q_OBJECT
public:
    explicit TrayHostWatch(QObject* parent = nullptr);
    ~TrayHostWatch() override;

    bool isPresent() const;
    // The same, asked afresh (a round trip to the X server and the bus), without a watch.
    static bool isPresentNow();
    // Only a StatusNotifierItem host could still come: Qt's icon must wait for it.
    bool mayStillCome() const;

signals:
    void appeared();

private slots:
    void askWatcher(); // whether the watcher on the session bus has a host now

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace platform
