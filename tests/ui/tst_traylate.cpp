// A notification area that is not there when the program starts (an XEmbed one, trayer, on a
// display with a session bus): the window stays reachable and minimises normally; a tray that
// comes later gets the icon, and from then on minimising goes to it. Started with --autostart,
// the program waits a bounded time for a tray and starts in it, or shows the window.
#include "app/desktop/startup.h"
#include "common/program.h"
#include "platform/desktop/trayicon.h"
#include "trayfixture.h"
#include "ui/perioddialog.h"
#include "uifixture.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

namespace {

// The whole program started as --autostart starts it; drive runs inside its message loop.
int runAutostart(const SettingsFolder& folder, int trayWaitMs,
                 std::function<void(MainWindow&)> drive) {
    StartOptions options;
    options.window.settingsPath = folder.path();
    options.window.portNames = [] { return std::vector<std::string>{}; };
    options.autostart = true;
    options.trayWaitMs = trayWaitMs;
    options.whenShown = [drive](MainWindow& window) {
        findControl<platform::Timer>(window, "versionCheckTimer")->setEnabled(false);
        drive(window);
        findControl<QAction>(window, "quitAction")->trigger();
    };
    return runProgram(*qApp, options);
}

// The program's icon is made and drawn in a notification area.
bool iconOnScreen(MainWindow& window) {
    platform::TrayIcon& tray = *findControl<platform::TrayIcon>(window, "trayIcon");
    return tray.hasNative() && badgePixels(tray.native().geometry()) > 10;
}

} // namespace

class TestTrayLate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "needs the session bus started by with-session-bus.sh");
    }

    void trayComingLaterGetsTheIcon() {
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(!form.find<platform::TrayIcon>("trayIcon")->isIconHosted());
        QVERIFY(minimisesNormally(*form));
        form->showNormal();
        QTRY_VERIFY(!form->isMinimized());

        Trayer trayer;
        QVERIFY(trayer.start());
        QTRY_VERIFY_WITH_TIMEOUT(form.find<platform::TrayIcon>("trayIcon")->hasNative(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            badgePixels(form.find<platform::TrayIcon>("trayIcon")->native().geometry()) > 10,
            10000);
        QVERIFY(form.find<platform::TrayIcon>("trayIcon")->isIconHosted());

        // From now on minimising goes to the tray, and a click on the icon brings it back.
        form->showMinimized();
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(clickTrayIcon(form.find<platform::TrayIcon>("trayIcon")->native(), 1));
        QTRY_VERIFY(form->isVisible());
        QTRY_VERIFY(!form->isMinimized());
    }

    void autostartWithoutTrayShowsTheWindow() {
        SettingsFolder folder;
        bool hiddenAtFirst = false;
        bool shownAfterWait = false;
        bool minimisedNormally = false;
        qint64 shownAfterMs = -1;
        QElapsedTimer since; // from before the start: the wait begins later
        since.start();
        const int rc = runAutostart(folder, 1500, [&](MainWindow& window) {
            hiddenAtFirst = !window.isVisible();
            shownAfterWait = QTest::qWaitFor([&] { return window.isVisible(); }, 10000);
            shownAfterMs = since.elapsed();
            minimisedNormally = minimisesNormally(window);
        });
        QCOMPARE(rc, 0);
        QVERIFY(hiddenAtFirst);
        QVERIFY(shownAfterWait);
        QVERIFY2(shownAfterMs >= 1500, qPrintable(QString::number(shownAfterMs))); // not before
        QVERIFY(minimisedNormally);
    }

    void autostartWaitsForTheTray() {
        SettingsFolder folder;
        bool iconCame = false;
        bool stayedInTray = false;
        bool clickShows = false;
        bool trayerStarted = false;
        Trayer trayer;
        const int rc = runAutostart(folder, 3000, [&](MainWindow& window) {
            trayerStarted = trayer.start();
            iconCame =
                trayerStarted && QTest::qWaitFor([&] { return iconOnScreen(window); }, 10000);
            // Past the wait too: the window stays in the tray.
            QTest::qWait(3500);
            stayedInTray = !window.isVisible();
            clickShows =
                iconCame &&
                clickTrayIcon(findControl<platform::TrayIcon>(window, "trayIcon")->native(), 1) &&
                QTest::qWaitFor([&] { return window.isVisible(); }, 5000);
        });
        QCOMPARE(rc, 0);
        QVERIFY(trayerStarted);
        QVERIFY(iconCame);
        QVERIFY(stayedInTray);
        QVERIFY(clickShows);
    }

    // Last: a tray that is there from the start takes the window at once.
    void autostartWithTrayStartsInIt() {
        Trayer trayer;
        QVERIFY(trayer.start());
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        SettingsFolder folder;
        bool inTray = false;
        const int rc = runAutostart(folder, 60000, [&](MainWindow& window) {
            inTray = QTest::qWaitFor([&] { return iconOnScreen(window); }, 10000);
            QTest::qWait(500);
            inTray = inTray && !window.isVisible();
        });
        QCOMPARE(rc, 0);
        QVERIFY(inTray);
    }
};

QTEST_MAIN(TestTrayLate)
#include "tst_traylate.moc"
