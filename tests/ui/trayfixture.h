#pragma once
// What the tests of tray hosts that come and go share: the StatusNotifierWatcher of
// sni_host.py and its probe, trayer (an XEmbed tray), and a look at the screen.
#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <functional>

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

inline bool clickAt(QPoint at, int button) {
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(at.x()),
                              QString::number(at.y()), QStringLiteral("click"),
                              QString::number(button)}) == 0;
}

// A minimise that stays a minimise: the window keeps its taskbar button.
inline bool minimisesNormally(QWidget& window) {
    window.showMinimized();
    if (!QTest::qWaitFor([&] { return window.isMinimized(); }, 5000))
        return false;
    QTest::qWait(300); // the tray would take the window right after the state change
    return window.isVisible() && window.isMinimized();
}
