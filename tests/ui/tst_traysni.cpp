// The icon as a StatusNotifierItem, against a watcher of our own (sni_host.py) on a private
// session bus, as Plasma's and GNOME's AppIndicator trays see it: the item registers with the
// program's pixels, the hint as its tooltip and the menu over com.canonical.dbusmenu; Activate
// toggles the window as a left click does; the menu's About and Quit work through the menu's
// "clicked" event.
//
// Qt settles once per process, at its first tray icon, whether it uses the watcher: the cases
// that start without one run in processes of their own (see CMakeLists.txt).
#include "app/desktop/startup.h"
#include "common/program.h"
#include "platform/desktop/trayicon.h"
#include "trayfixture.h"
#include "uifixture.h"
#include <QApplication>
#include <QJsonArray>
#include <QTest>

namespace {

bool iconMadeInThisProcess = false;

QStringList entryLabels(const QJsonObject& item) {
    QStringList labels;
    for (const QJsonValue& e : item.value(QStringLiteral("entries")).toArray())
        labels << (e[QStringLiteral("type")].toString() == QLatin1String("separator")
                       ? QStringLiteral("-")
                       : e[QStringLiteral("label")].toString());
    return labels;
}

} // namespace

class TestTraySni : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "needs the session bus started by with-session-bus.sh");
        QVERIFY2(!sniHostPath().isEmpty(), "HALVEX_SNI_HOST names sni_host.py");
    }
    void cleanup() { iconMadeInThisProcess = true; }

    // --- each in a process of its own, before any icon ---

    void watcherComingLaterGetsTheItem() {
        if (iconMadeInThisProcess)
            QSKIP("runs in a process of its own: Qt chose the tray's kind at its first icon");
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(!form.find<platform::TrayIcon>("trayIcon")->isIconHosted());
        QVERIFY(minimisesNormally(*form));
        form->showNormal();
        QTRY_VERIFY(!form->isMinimized());

        SniWatcher watcher;
        QVERIFY(watcher.start());
        QTRY_VERIFY_WITH_TIMEOUT(!sniItem().isEmpty(), 15000);
        QVERIFY(form.find<platform::TrayIcon>("trayIcon")->isIconHosted());
        // From now on minimising goes to the tray; Activate brings the window back.
        form->showMinimized();
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(runSniProbe({QStringLiteral("activate")}));
        QTRY_VERIFY(form->isVisible());
        QTRY_VERIFY(!form->isMinimized());
    }

    void autostartWaitsForTheWatcher() {
        if (iconMadeInThisProcess)
            QSKIP("runs in a process of its own: Qt chose the tray's kind at its first icon");
        SettingsFolder folder;
        SniWatcher watcher;
        bool watcherUp = false;
        bool registered = false;
        bool stayedInTray = false;
        bool activateShows = false;
        QProcess quitClick;
        StartOptions options;
        options.window.settingsPath = folder.path();
        options.window.portNames = [] { return std::vector<std::string>{}; };
        options.autostart = true;
        options.trayWaitMs = 3000;
        options.whenShown = [&](MainWindow& window) {
            findControl<platform::Timer>(window, "versionCheckTimer")->setEnabled(false);
            watcherUp = watcher.start();
            registered = watcherUp && QTest::qWaitFor([] { return !sniItem().isEmpty(); }, 15000);
            QTest::qWait(3500); // past the wait: still in the tray
            stayedInTray = !window.isVisible();
            activateShows = runSniProbe({QStringLiteral("activate")}) &&
                            QTest::qWaitFor([&] { return window.isVisible(); }, 5000);
            // Quit from the item's menu ends the program (runProgram returns 0, not the
            // watchdog's 99).
            quitClick.start(sniHostPath(), {QStringLiteral("click"), QStringLiteral("Quit")});
        };
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(60000);
        QCOMPARE(runProgram(*qApp, options), 0);
        QVERIFY(watcherUp);
        QVERIFY(registered);
        QVERIFY(stayedInTray);
        QVERIFY(activateShows);
        QVERIFY(quitClick.waitForFinished(10000));
        QCOMPARE(quitClick.exitCode(), 0);
    }

    // --- with the watcher there from the start ---

    void itemCarriesIconHintAndMenu() {
        SniWatcher watcher;
        QVERIFY(watcher.start());
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        QTRY_VERIFY_WITH_TIMEOUT(!sniItem().isEmpty(), 15000);
        QVERIFY(form.find<platform::TrayIcon>("trayIcon")->isIconHosted());
        QJsonObject item = sniItem();
        QCOMPARE(item[QStringLiteral("status")].toString(), QStringLiteral("Active"));
        // The program's pixels: the badge in each of its sizes.
        const QJsonArray pixmaps = item[QStringLiteral("iconPixmaps")].toArray();
        QVERIFY2(pixmaps.size() >= 1 || !item[QStringLiteral("iconName")].toString().isEmpty(),
                 "no icon");
        for (const QJsonValue& p : pixmaps) {
            const QJsonArray wh = p.toArray();
            QCOMPARE(wh[2].toInt(), wh[0].toInt() * wh[1].toInt() * 4); // ARGB32, whole
        }
        QCOMPARE(item[QStringLiteral("toolTipTitle")].toString(), QString());
        QCOMPARE(entryLabels(item), (QStringList{"Halvex - Radex ONE", "-", "History…", "Alarms…",
                                                 "Integrations…", "About", "-", "Quit"}));
        const QJsonObject first = item[QStringLiteral("entries")].toArray()[0].toObject();
        QVERIFY(!first[QStringLiteral("enabled")].toBool());

        // A reading's hint: the tooltip with its lines, the first entry on one line.
        form.find<platform::TrayIcon>("trayIcon")
            ->setHint(QStringLiteral("Halvex (Radex ONE @ COM3)\r\nCPM:42\r\nLast update: x|rest"));
        QTRY_COMPARE(sniItem()[QStringLiteral("toolTipTitle")].toString(),
                     QStringLiteral("Halvex (Radex ONE @ COM3)\nCPM:42\nLast update: x"));
        item = sniItem();
        QCOMPARE(entryLabels(item).value(0),
                 QStringLiteral("Halvex (Radex ONE @ COM3), CPM:42, Last update: x"));
        QVERIFY(!item[QStringLiteral("entries")].toArray()[0][QStringLiteral("enabled")].toBool());

        // The item leaves the bus with the window.
        const QString service = item[QStringLiteral("service")].toString();
        form.reset();
        QTRY_VERIFY_WITH_TIMEOUT(runSniProbe({QStringLiteral("gone"), service}), 10000);
    }

    void activateTogglesTheWindow() {
        SniWatcher watcher;
        QVERIFY(watcher.start());
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!sniItem().isEmpty(), 15000);
        QVERIFY(runSniProbe({QStringLiteral("activate")}));
        QTRY_VERIFY(!form->isVisible()); // Shown -> In the tray
        QVERIFY(runSniProbe({QStringLiteral("activate")}));
        QTRY_VERIFY(form->isVisible()); // and back
        // Minimising goes to the tray, as with an XEmbed one.
        form->showMinimized();
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(runSniProbe({QStringLiteral("activate")}));
        QTRY_VERIFY(form->isVisible());
        QTRY_VERIFY(!form->isMinimized());
    }

    void menuAboutAndQuitWork() {
        SniWatcher watcher;
        QVERIFY(watcher.start());
        SettingsFolder folder;
        BoxRecorder recorder;
        QString service;
        bool aboutShown = false;
        QProcess quitClick;
        StartOptions options;
        options.window.settingsPath = folder.path();
        options.window.portNames = [] { return std::vector<std::string>{}; };
        options.whenShown = [&](MainWindow& window) {
            findControl<platform::Timer>(window, "versionCheckTimer")->setEnabled(false);
            if (!QTest::qWaitFor([] { return !sniItem().isEmpty(); }, 15000))
                return QCoreApplication::exit(98);
            service = sniItem()[QStringLiteral("service")].toString();
            aboutShown = runSniProbe({QStringLiteral("click"), QStringLiteral("About")}) &&
                         QTest::qWaitFor([&] { return !recorder.boxes.isEmpty(); }, 5000);
            // Quit from the item's menu ends the program (runProgram returns 0, not the
            // watchdog's 99).
            quitClick.start(sniHostPath(), {QStringLiteral("click"), QStringLiteral("Quit")});
        };
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(60000);
        QCOMPARE(runProgram(*qApp, options), 0);
        QVERIFY(aboutShown);
        QCOMPARE(recorder.boxes.size(), 1);
        QCOMPARE(recorder.boxes[0].kind, BoxKind::Information);
        QVERIFY(recorder.boxes[0].text.startsWith(QString::fromLatin1(kVersionText)));
        QVERIFY(quitClick.waitForFinished(10000));
        QCOMPARE(quitClick.exitCode(), 0);
        QVERIFY(!service.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(runSniProbe({QStringLiteral("gone"), service}), 10000);
    }
};

QTEST_MAIN(TestTraySni)
#include "tst_traysni.moc"
