// The least a Qt Widgets tray program can cost: a small window, a tray icon with a two-entry
// menu, and a 100 ms timer that sets a caption only when its text changes. A click on the
// icon or minimising hides the window to the tray, as the program does.
//   idle_floor [--quit-when-shown]   the second form prints "shown" once the window is up and
//                                    the message loop runs, then ends (the start-up bench)
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {
class Window : public QWidget {
protected:
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange && isMinimized())
            QTimer::singleShot(0, this, &QWidget::hide);
    }
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle(QStringLiteral("idle floor"));
    window.setFixedSize(294, 151);
    QLabel caption(QStringLiteral("Last update : N/A"), &window);
    caption.setGeometry(0, 96, 153, 16);

    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::black);
    QPainter(&pixmap).fillRect(4, 4, 8, 8, Qt::yellow);
    QMenu menu;
    menu.addAction(QStringLiteral("About"));
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.setContextMenu(&menu);
    tray.setToolTip(QStringLiteral("idle floor"));
    tray.show();
    // A click on the icon hides the window to the tray and brings it back, as in the program.
    QObject::connect(&tray, &QSystemTrayIcon::activated, &window,
                     [&](QSystemTrayIcon::ActivationReason r) {
                         if (r == QSystemTrayIcon::Trigger)
                             window.setVisible(!window.isVisible());
                     });

    const QDateTime started = QDateTime::currentDateTime();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &caption, [&] {
        const QString text = QStringLiteral("Last update %1 seconds ago")
                                 .arg(started.secsTo(QDateTime::currentDateTime()));
        if (caption.text() != text)
            caption.setText(text);
    });
    timer.start(100);
    window.show();
    if (app.arguments().contains(QStringLiteral("--quit-when-shown")))
        QTimer::singleShot(0, &app, [] {
            std::puts("shown");
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    return app.exec();
}
