// On a real X display with a real notification area: the icon appears, clicks on it hide and
// bring back the window, a right click brings it to the front and opens the menu, minimising goes
// to the tray, and the icon leaves with the window. Also the window's first place and its
// snapping to the screen's edges.
#include "platform/desktop/skin.h"
#include "platform/desktop/trayicon.h"
#include "trayfixture.h"
#include "uifixture.h"
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QProcess>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <csignal>

namespace {

// How much of the screen in that place shows the covering window's pure magenta.
int magentaPixels(QRect where) {
    return screenPixels(where, [](const QColor& c) { return c == QColor(Qt::magenta); });
}

} // namespace

class TestTrayHost : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QTRY_VERIFY_WITH_TIMEOUT(platform::TrayIcon::isHostAvailable(), 10000);
    }

    void iconAppearsAndAnswersClicks() {
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Centred on the screen at its first show.
        const QRect area = form->screen()->availableGeometry();
        QVERIFY(std::abs(form->geometry().center().x() - area.center().x()) <= 1);
        QVERIFY(std::abs(form->geometry().center().y() - area.center().y()) <= 1);

        QSystemTrayIcon& native = form.find<platform::TrayIcon>("trayIcon")->native();
        // The tray host embeds the icon and it is drawn there: its colours show on the screen.
        QTRY_VERIFY_WITH_TIMEOUT(badgePixels(native.geometry()) > 10, 10000);
        const QPoint at = pointAtTrayIcon(native);
        QVERIFY(!at.isNull());
        const QRect icon = native.geometry();
        QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(icon));

        const int apart = QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150;
        QVERIFY(clickAt(at, 1));
        QTRY_VERIFY(!form->isVisible()); // Shown -> In the tray
        QVERIFY(clickAt(at, 1));
        QTRY_VERIFY(form->isVisible()); // and back
        QTRY_VERIFY(!form->isMinimized());
        QTest::qWait(apart);

        // A double click counts as its first click only.
        QVERIFY(QProcess::execute(QStringLiteral("xdotool"),
                                  {QStringLiteral("click"), QStringLiteral("--repeat"),
                                   QStringLiteral("2"), QStringLiteral("--delay"),
                                   QStringLiteral("60"), QStringLiteral("1")}) == 0);
        QTRY_VERIFY(!form->isVisible());
        QTest::qWait(apart);
        QVERIFY(!form->isVisible());
        QVERIFY(clickAt(at, 1));
        QTRY_VERIFY(form->isVisible());

        QVERIFY(clickAt(at, 3));
        QTRY_VERIFY(form.find<QMenu>("trayMenu")->isVisible());
        form.find<QMenu>("trayMenu")->hide();

        // Minimising hides the window to the tray; a click brings it back.
        form->showMinimized();
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(clickAt(at, 1));
        QTRY_VERIFY(form->isVisible());

        // The icon leaves the notification area with the window.
        form.reset();
        QTRY_VERIFY_WITH_TIMEOUT(badgePixels(icon) == 0, 5000);
    }

    // A right click brings the program to the front with its menu: a covered window comes on
    // top and takes the focus; a window in the tray stays there.
    void rightClickBringsProgramToFront_data() {
        QTest::addColumn<bool>("inTray");
        QTest::newRow("covered window") << false;
        QTest::newRow("window in the tray") << true;
    }
    void rightClickBringsProgramToFront() {
        QFETCH(bool, inTray);
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QSystemTrayIcon& native = form.find<platform::TrayIcon>("trayIcon")->native();
        QTRY_VERIFY_WITH_TIMEOUT(badgePixels(native.geometry()) > 10, 10000);
        const QRect place = form->frameGeometry();

        QWidget cover; // another program's window over ours, with the focus
        cover.setAutoFillBackground(true);
        QPalette palette = cover.palette();
        palette.setColor(QPalette::Window, Qt::magenta);
        cover.setPalette(palette);
        cover.setGeometry(place);
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        cover.raise();
        cover.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &cover);
        QTRY_VERIFY(magentaPixels(place) > place.width() * place.height() / 2);

        if (inTray) {
            form.find<platform::TrayIcon>("trayIcon")->hideToTray();
            QTRY_VERIFY(!form->isVisible());
        }
        const QPoint at = pointAtTrayIcon(native);
        QVERIFY(!at.isNull());
        QVERIFY(clickAt(at, 3));
        QTRY_VERIFY(form.find<QMenu>("trayMenu")->isVisible());
        if (inTray) {
            QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150);
            QVERIFY(!form->isVisible());
        } else {
            QTRY_COMPARE(magentaPixels(place), 0);
            QTRY_COMPARE(QApplication::activeWindow(), form.get());
        }
        // The menu is open at the pointer, on top of everything.
        QTRY_VERIFY(form.find<QMenu>("trayMenu")->isVisible());
        QVERIFY(form.find<QMenu>("trayMenu")->geometry().adjusted(-2, -2, 2, 2).contains(at));
        QTRY_VERIFY(magentaPixels(form.find<QMenu>("trayMenu")->geometry()) == 0);
        form.find<QMenu>("trayMenu")->hide();
    }

    void windowSnapsToScreenEdges() {
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QRect area = form->screen()->availableGeometry();
        form->move(area.left() + 7, area.top() + 200);
        QTRY_COMPARE(form->frameGeometry().left(), area.left());
        form->move(area.left() + 40, area.top() + 200);
        QTRY_COMPARE(form->frameGeometry().left(), area.left() + 40); // further away: stays
        form->move(area.right() - form->frameGeometry().width() - 5,
                   area.bottom() - form->frameGeometry().height() - 8);
        QTRY_COMPARE(form->frameGeometry().right(), area.right());
        QTRY_COMPARE(form->frameGeometry().bottom(), area.bottom());
    }

    // Last: it replaces the wrapper's notification area with one of its own.
    void iconReturnsWhenTrayHostRestarts() {
        const int host = qEnvironmentVariableIntValue("HALVEX_TRAY_HOST_PID");
        if (host <= 0)
            QSKIP("needs the tray host started by with-tray-host.sh");
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        QSystemTrayIcon& native = form.find<platform::TrayIcon>("trayIcon")->native();
        QTRY_VERIFY_WITH_TIMEOUT(badgePixels(native.geometry()) > 10, 10000);
        QVERIFY(::kill(host, SIGTERM) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!platform::TrayIcon::isHostAvailable(), 10000);

        QProcess trayer;
        trayer.start(QStringLiteral("trayer"),
                     {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                      "24", "--SetDockType", "false", "--transparent", "false"});
        QVERIFY(trayer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(platform::TrayIcon::isHostAvailable(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(badgePixels(native.geometry()) > 10, 10000);
        trayer.terminate();
        trayer.waitForFinished();
    }
};

QTEST_MAIN(TestTrayHost)
#include "tst_trayhost.moc"
