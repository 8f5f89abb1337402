// The program from start to end, with its real message loop.
#include "app/commandline.h"
#include "app/desktop/startup.h"
#include "device/radex.h"
#include "httpserver/testhttpserver.h"
#include "platform/desktop/trayicon.h"
#include "platform/settingsfile/inifile.h"
#include "settings/settings.h"
#include "tests/support/boxrecorder.h"
#include "ui/perioddialog.h"
#include "uifixture.h"
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Observed {
    bool settingsStillOpen = false;
    bool trayIconShown = false;
    bool dialogCreatedHidden = false;
    bool windowShown = false;
    QPointer<MainWindow> window;
    QPointer<PeriodDialog> dialog;
};

// Runs the program on the test's settings; `drive` runs once the window is shown. A watchdog
// ends a run that does not end by itself.
int run(const SettingsFolder& folder, const std::function<void(MainWindow&)>& drive, Observed& seen,
        std::vector<std::string> ports = {"COM1"}) {
    StartOptions options;
    options.window.settingsPath = folder.path();
    options.window.portNames = [ports] { return ports; };
    options.whenShown = [&seen, drive](MainWindow& window) {
        findControl<platform::Timer>(window, "versionCheckTimer")->setEnabled(false);
        seen.window = &window;
        seen.dialog = findControl<PeriodDialog>(window, "periodDialog");
        seen.windowShown = window.isVisible();
        seen.dialogCreatedHidden = findControl<PeriodDialog>(window, "periodDialog") &&
                                   !findControl<PeriodDialog>(window, "periodDialog")->isVisible();
        drive(window);
    };
    options.beforeTeardown = [&seen](MainWindow& window) {
        seen.settingsStillOpen = window.settings().isOpen();
        seen.trayIconShown =
            findControl<platform::TrayIcon>(window, "trayIcon")->native().isVisible();
    };
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    return runProgram(*qApp, options);
}

// A blocking GET of the path on a loopback port; empty when nothing listens.
QByteArray httpGet(quint16 port, const char* path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const QByteArray request = QByteArray("GET ") + path + " HTTP/1.0\r\n\r\n";
        if (::write(fd, request.constData(), size_t(request.size())) == request.size()) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                answer.append(buffer, n);
        }
    }
    ::close(fd);
    return answer;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:

    void quitEndsWithoutFormClose() {
        SettingsFolder folder;
        Observed seen;
        const int rc = run(
            folder,
            [](MainWindow& window) {
                // Typed text reaches the file at once, so quitting right after loses nothing.
                findControl<QLineEdit>(window, "userEdit")->setText(QStringLiteral("typed"));
                findControl<platform::TrayIcon>(window, "trayIcon")
                    ->hideToTray(); // Quit works from the tray too
                findControl<QAction>(window, "quitAction")->trigger();
            },
            seen);
        QCOMPARE(rc, 0);
        QVERIFY(seen.windowShown);
        QVERIFY(seen.dialogCreatedHidden);
        QVERIFY(seen.settingsStillOpen); // the close handler did not run
        QVERIFY(seen.trayIconShown);     // the icon stays until the windows go
        QVERIFY(seen.window.isNull());   // the window went, and its settings and dialog with it
        QVERIFY(seen.dialog.isNull());
        QCOMPARE(folder.value("user"), std::optional<QByteArray>("typed"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Halvex - Radex ONE"));
    }

    void closingTheWindowRunsFormCloseAndEnds() {
        SettingsFolder folder;
        Observed seen;
        const int rc = run(
            folder, [](MainWindow& window) { window.close(); }, seen);
        QCOMPARE(rc, 0);
        QVERIFY(!seen.settingsStillOpen);
        QVERIFY(!QFile::exists(folder.path()));
    }

    void quitWorksWhileAModalBoxIsOpen() {
        SettingsFolder folder;
        Observed seen;
        bool boxReturned = false;
        BoxRecorder recorder([&](const BoxRequest&) {
            // A modal box runs its own loop; Quit from the tray menu ends it with the program.
            QEventLoop modal;
            QTimer::singleShot(0, findControl<QAction>(*seen.window, "quitAction"),
                               &QAction::trigger);
            modal.exec();
            boxReturned = true;
            return BoxAnswer::Ok;
        });
        const int rc = run(
            folder,
            [](MainWindow& window) { findControl<QAction>(window, "aboutAction")->trigger(); },
            seen);
        QCOMPARE(rc, 0);
        QVERIFY(boxReturned);
        QVERIFY(seen.settingsStillOpen);
    }

    // The desktop program serves the metrics while it runs, and lets the port go at its end.
    void metricsServedWhileTheProgramRuns() {
        const quint16 port = testhttp::closedPort();
        SettingsFolder folder;
        folder.put("[METRICS]\nenabled=1\naddress=127.0.0.1\nport=" + QByteArray::number(port) +
                   "\n");
        Observed seen;
        QByteArray metrics, other;
        const int rc = run(
            folder,
            [&](MainWindow& window) {
                metrics = httpGet(port, "/metrics");
                other = httpGet(port, "/");
                findControl<QAction>(window, "quitAction")->trigger();
            },
            seen);
        QCOMPARE(rc, 0);
        QVERIFY2(metrics.startsWith("HTTP/1.1 200") &&
                     metrics.contains("halvex_radex_build_info{version=\"v1.02\"} 1"),
                 metrics.constData());
        QVERIFY2(other.startsWith("HTTP/1.1 404"), other.constData());
        QCOMPARE(httpGet(port, "/metrics"), QByteArray());
    }

    void serialPortIsClosedOnTheWayOut() {
        int master = -1, slave = -1;
        char name[256] = {};
        QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);
        ::close(slave); // only the program holds the other side from now on
        SettingsFolder folder;
        folder.put(QByteArray("[MAIN]\nPORT=") + name + "\n");
        Observed seen;
        bool openWhileRunning = false;
        bool hangUpWhileOpen = true;
        const int rc = run(folder,
                           [&](MainWindow& window) {
                               findControl<Radex>(window, "radex")->serialPort().open();
                               openWhileRunning =
                                   findControl<Radex>(window, "radex")->serialPort().isOpen();
                               pollfd p{master, POLLIN, 0};
                               hangUpWhileOpen = ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
                               findControl<QAction>(window, "quitAction")->trigger();
                           },
                           seen, {name});
        QCOMPARE(rc, 0);
        QVERIFY(openWhileRunning);
        QVERIFY(!hangUpWhileOpen);
        pollfd p{master, POLLIN, 0};
        QVERIFY(::poll(&p, 1, 100) > 0);
        QVERIFY(p.revents & POLLHUP); // the program's side of the line is gone
        ::close(master);
    }

    // The autostart entries pass exactly --autostart; it combines with the other options.
    void commandLineTakesAutostart_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("autostart");
        QTest::addColumn<QString>("configPath");
        QTest::addColumn<bool>("wrong");
        QTest::newRow("none") << QStringList{} << false << "" << false;
        QTest::newRow("autostart") << QStringList{"--autostart"} << true << "" << false;
        QTest::newRow("with a config")
            << QStringList{"--config", "/x/c.cfg", "--autostart"} << true << "/x/c.cfg" << false;
        QTest::newRow("a value is no flag")
            << QStringList{"--autostart=yes"} << false << "" << true;
        QTest::newRow("one dash") << QStringList{"-autostart"} << false << "" << true;
    }
    void commandLineTakesAutostart() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, autostart);
        QFETCH(QString, configPath);
        QFETCH(bool, wrong);
        const CommandLine line = parseCommandLine(arguments);
        QCOMPARE(!line.error.isEmpty(), wrong);
        if (wrong)
            return;
        QCOMPARE(line.autostart, autostart);
        QCOMPARE(line.configPath, configPath);
        QVERIFY(!line.station);
        QVERIFY(usageText(QStringLiteral("halvex-radex")).contains(QStringLiteral("--autostart")));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
