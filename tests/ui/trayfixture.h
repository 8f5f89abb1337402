#pragma once
// What the tests of tray hosts that come and go share: the StatusNotifierWatcher of
// sni_host.py and its probe, trayer (an XEmbed tray), a look at the screen, and clicks on the
// icon that wait until it can take them.
#include <QApplication>
#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>
#include <functional>
#include <xcb/xcb.h>

inline QString sniHostPath() {
    return qEnvironmentVariable("HALVEX_SNI_HOST");
}

// Runs the probe to its end while this program's event loop keeps answering the bus.
inline bool runSniProbe(const QStringList& args, QByteArray* out = nullptr) {
    QProcess probe;
    probe.start(sniHostPath(), args);
    QSignalSpy done(&probe, &QProcess::finished);
    if (!probe.waitForStarted(5000) || !done.wait(15000))
        return false;
    if (out)
        *out = probe.readAllStandardOutput();
    if (probe.exitCode() != 0)
        qWarning().noquote() << "sni_host.py" << args.join(QLatin1Char(' ')) << ":"
                             << probe.readAllStandardError();
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// The newest item registered with the watcher; empty when there is none.
inline QJsonObject sniItem() {
    QByteArray json;
    if (!runSniProbe({QStringLiteral("item")}, &json))
        return {};
    return QJsonDocument::fromJson(json).object();
}

// The StatusNotifierWatcher with a host, as a panel offers it, for as long as this lives.
struct SniWatcher {
    QProcess process;
    QByteArray said;
    bool start() {
        process.start(sniHostPath(), {QStringLiteral("watch")});
        if (!process.waitForStarted(5000))
            return false;
        const bool answered = QTest::qWaitFor(
            [this] {
                said += process.readAllStandardOutput();
                return said.contains("ready") || process.state() != QProcess::Running;
            },
            10000);
        return answered && said.contains("ready") && process.state() == QProcess::Running;
    }
    ~SniWatcher() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// An XEmbed notification area across the top of the screen, as in the tray host test.
struct Trayer {
    QProcess process;
    bool start() {
        process.start(QStringLiteral("trayer"),
                      {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                       "24", "--SetDockType", "false", "--transparent", "false"});
        return process.waitForStarted(5000);
    }
    ~Trayer() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// How many pixels the screen shows in that place that are of the colour asked for.
inline int screenPixels(QRect where, const std::function<bool(const QColor&)>& colourAskedFor) {
    if (where.isEmpty())
        return 0;
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, where.x(), where.y(), where.width(), where.height())
                            .toImage();
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            n += colourAskedFor(shot.pixelColor(x, y));
    return n;
}

// How much of the program badge's orange-yellow shows on the screen in that place.
inline int badgePixels(QRect where) {
    return screenPixels(
        where, [](const QColor& c) { return c.red() > 200 && c.green() > 100 && c.blue() < 90; });
}

// Qt takes a press that comes within the double-click interval of the one before as the second
// half of a double click, and a tray icon opens no menu for that and ignores it as a left click:
// clicks are kept that far apart, so each one counts as a click of its own.
inline bool clickAt(QPoint at, int button) {
    static QElapsedTimer lastClick;
    const qint64 apart = QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50;
    if (lastClick.isValid() && lastClick.elapsed() < apart)
        QTest::qWait(int(apart - lastClick.elapsed()));
    const bool sent = QProcess::execute(QStringLiteral("xdotool"),
                                        {QStringLiteral("mousemove"), QString::number(at.x()),
                                         QString::number(at.y()), QStringLiteral("click"),
                                         QString::number(button)}) == 0;
    lastClick.start();
    return sent;
}

// Qt's own X window for an XEmbed tray icon: a top-level widget that the host takes in.
inline xcb_window_t trayIconWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->internalWinId() &&
            qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0)
            return xcb_window_t(w->internalWinId());
    return XCB_NONE;
}

// The innermost window under the pointer: the one a click goes to.
inline xcb_window_t windowUnderPointer() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return XCB_NONE;
    xcb_connection_t* c = x11->connection();
    xcb_window_t at = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (;;) {
        xcb_query_pointer_reply_t* r =
            xcb_query_pointer_reply(c, xcb_query_pointer(c, at), nullptr);
        if (!r)
            return XCB_NONE;
        const xcb_window_t child = r->child;
        free(r);
        if (child == XCB_NONE)
            return at;
        at = child;
    }
}

// Puts the pointer on the icon and waits until the icon's own window is under it: taken in by
// the host, mapped, and where the host finally placed it. The icon is drawn before that (the
// panel still resizes and moves while it docks, more slowly under load), and a click sent then
// lands on the panel or the desktop. Returns the point, or a null point when that never came.
inline QPoint pointAtTrayIcon(QSystemTrayIcon& icon, int timeoutMs = 10000) {
    QPoint at;
    const bool reached = QTest::qWaitFor(
        [&] {
            at = icon.geometry().center();
            const xcb_window_t own = trayIconWindow();
            return own != XCB_NONE &&
                   QProcess::execute(QStringLiteral("xdotool"),
                                     {QStringLiteral("mousemove"), QString::number(at.x()),
                                      QString::number(at.y())}) == 0 &&
                   windowUnderPointer() == own;
        },
        timeoutMs);
    return reached ? at : QPoint();
}

// A click on the icon once it can take it (pointAtTrayIcon).
inline bool clickTrayIcon(QSystemTrayIcon& icon, int button) {
    const QPoint at = pointAtTrayIcon(icon);
    return !at.isNull() && clickAt(at, button);
}

// A minimise that stays a minimise: the window keeps its taskbar button.
inline bool minimisesNormally(QWidget& window) {
    window.showMinimized();
    if (!QTest::qWaitFor([&] { return window.isMinimized(); }, 5000))
        return false;
    QTest::qWait(300); // the tray would take the window right after the state change
    return window.isVisible() && window.isMinimized();
}
