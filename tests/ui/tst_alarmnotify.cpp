#include "platform/desktop/desktopnotifier.h"
#include "platform/desktop/skin.h"
#include "platform/desktop/trayicon.h"
#include "trayfixture.h"
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QtTest>

namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(const QColor& c) {
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct NotifyServer {
    QProcess process;
    QByteArray said;
    bool start() {
        process.start(qEnvironmentVariable("HALVEX_NOTIFY_SERVER"), {});
        if (!process.waitForStarted(5000))
            return false;
        return QTest::qWaitFor(
                   [this] {
                       said += process.readAllStandardOutput();
                       return said.contains("ready\n") || process.state() != QProcess::Running;
                   },
                   10000) &&
               said.contains("ready\n");
    }
    QList<QJsonObject> notifications() {
        said += process.readAllStandardOutput();
        QList<QJsonObject> found;
        for (const QByteArray& line : said.split('\n'))
            if (line.startsWith('{'))
                found << QJsonDocument::fromJson(line).object();
        return found;
    }
    ~NotifyServer() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

} // namespace

// On a display and a session bus of the test's own: the session's notification service where
// there is one, else the tray's balloon, in a look one can read.
class TestAlarmNotify : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void noServiceNoNotification();
    void serviceGetsTheNotification();
    void balloonIsReadable();
};

void TestAlarmNotify::initTestCase() {
    QCoreApplication::setApplicationName(QStringLiteral("Halvex - Radex ONE"));
    platform::applySkin(*qApp);
}

void TestAlarmNotify::noServiceNoNotification() {
    QVERIFY(!platform::notifyDesktop(QStringLiteral("t"), QStringLiteral("x")));
}

void TestAlarmNotify::serviceGetsTheNotification() {
    NotifyServer server;
    QVERIFY(server.start());
    QVERIFY(platform::notifyDesktop(QStringLiteral("Halvex - Radex ONE"),
                                    QStringLiteral("[ALARM] Dosimeter silent: no answer"),
                                    platform::NotificationUrgency::Critical));
    QTRY_COMPARE_WITH_TIMEOUT(server.notifications().size(), 1, 10000);
    const QJsonObject n = server.notifications().first();
    QCOMPARE(n["app"].toString(), QStringLiteral("Halvex - Radex ONE"));
    QCOMPARE(n["summary"].toString(), QStringLiteral("Halvex - Radex ONE"));
    QCOMPARE(n["body"].toString(), QStringLiteral("[ALARM] Dosimeter silent: no answer"));
    QCOMPARE(n["hints"].toObject()["urgency"].toInt(), 2);
}

void TestAlarmNotify::balloonIsReadable() {
    Trayer trayer;
    QVERIFY(trayer.start());
    QVERIFY(QTest::qWaitFor([] { return platform::TrayIcon::isHostAvailable(); }, 10000));
    QWidget window;
    QMenu menu;
    platform::TrayIcon tray;
    tray.setWindow(&window);
    tray.setPopupMenu(&menu);
    tray.setIcon(platform::skinIcon(QStringLiteral("program")));
    tray.show();
    QVERIFY(QTest::qWaitFor([&] { return tray.isIconHosted(); }, 10000));
    QVERIFY(tray.showMessage(QStringLiteral("Halvex - Radex ONE"),
                             QStringLiteral("Dose rate at or above the alarm level")));
    QWidget* balloon = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && qstrcmp(w->metaObject()->className(), "QBalloonTip") == 0)
                    balloon = w;
            return balloon != nullptr;
        },
        10000));
    const QColor back = balloon->palette().color(balloon->backgroundRole());
    const QList<QLabel*> labels = balloon->findChildren<QLabel*>();
    QVERIFY(!labels.isEmpty());
    for (QLabel* label : labels) {
        if (label->text().isEmpty())
            continue; // the icon
        const QColor text = label->palette().color(label->foregroundRole());
        QVERIFY2(contrast(text, back) >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1 for \"%4\"")
                                                             .arg(text.name(), back.name())
                                                             .arg(contrast(text, back), 0, 'f', 2)
                                                             .arg(label->text())));
    }
}

QTEST_MAIN(TestAlarmNotify)
#include "tst_alarmnotify.moc"
