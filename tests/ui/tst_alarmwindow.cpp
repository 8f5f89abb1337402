// The window's alarms on a display and a session bus of the test's own, with the session's
// notification service (notify_server.py): a simulated Radex ONE on a pseudo-terminal and the
// loopback HTTP server, the alarms dialog saving at once, and the port list asked again when
// it is opened.
#include "device/radex.h"
#include "httpserver/testhttpserver.h"
#include "platform/http/httpfetch.h"
#include "platform/settingsfile/inifile.h"
#include "platform/timer/timer.h"
#include "service/health/alarms.h"
#include "tools/radexsim/radexsim.h"
#include "ui/alarmsdialog.h"
#include "ui/trayindicator.h"
#include "uifixture.h"
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

namespace {

struct NotifyServer {
    QProcess process;
    QByteArray said;
    bool start() {
        process.start(qEnvironmentVariable("HALVEX_NOTIFY_SERVER"), {});
        return process.waitForStarted(5000) &&
               QTest::qWaitFor(
                   [this] {
                       said += process.readAllStandardOutput();
                       return said.contains("ready\n") || process.state() != QProcess::Running;
                   },
                   10000) &&
               said.contains("ready\n");
    }
    QStringList bodies() {
        said += process.readAllStandardOutput();
        QStringList found;
        for (const QByteArray& line : said.split('\n'))
            if (line.startsWith('{'))
                found << QJsonDocument::fromJson(line).object()["body"].toString();
        return found;
    }
    ~NotifyServer() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// One period: the switch's first reading, or a tick; done once the submission has its answer.
bool period(MainWindow& w) {
    if (!findControl<QCheckBox>(w, "uploadSwitch")->isChecked())
        findControl<QCheckBox>(w, "uploadSwitch")->click();
    else
        emit findControl<platform::Timer>(w, "submissionTimer")->timeout();
    return QTest::qWaitFor(
        [&] { return !findControl<platform::HttpFetch>(w, "submissionFetch")->isBusy(); }, 10000);
}

} // namespace

class TestAlarmWindow : public QObject {
    Q_OBJECT
private slots:
    void thresholdAlarmIsNotifiedAndMarked();
    void dialogSavesAtOnce();
    void portPluggedInLaterCanBePicked();
};

void TestAlarmWindow::thresholdAlarmIsNotifiedAndMarked() {
    NotifyServer notifications;
    QVERIFY(notifications.start());
    SettingsFolder folder;
    radexsim::Simulator sim;
    testhttp::Server server;
    qputenv("http_proxy", server.proxyUrl());
    server.setReply(testhttp::Reply::text("ok<br>"));
    // The simulator's count gives a dose rate well above 0.01 µSv/h.
    folder.put("[MAIN]\r\nPORT=" + QByteArray::fromStdString(sim.slavePath()) +
               "\r\nuser=tester\r\npwd=secret\r\ninterval=600\r\n"
               "[ALARMS]\r\nthreshold=0.01\r\nthreshold_readings=2\r\n");
    BoxRecorder boxes;
    auto w = WindowRig(folder.path(), {sim.slavePath()});
    w->show();
    QVERIFY(period(*w));
    QCOMPARE(TrayIndicator::stateName(w.find<TrayIndicator>("trayIndicator")->state()),
             QStringLiteral("confirmed"));
    QVERIFY(notifications.bodies().isEmpty());
    QVERIFY(period(*w));
    QTRY_COMPARE_WITH_TIMEOUT(notifications.bodies().size(), 1, 10000);
    QVERIFY2(notifications.bodies()[0].startsWith(
                 "[ERROR] Alarm: Dose rate at or above the alarm level: "),
             qPrintable(notifications.bodies()[0]));
    QCOMPARE(TrayIndicator::stateName(w.find<TrayIndicator>("trayIndicator")->state()),
             QStringLiteral("alarm"));
    QVERIFY(period(*w)); // held: no second notification
    QTest::qWait(300);
    QCOMPARE(notifications.bodies().size(), 1);

    // Switched off in the dialog: the alarm ends, once.
    w.find<QToolButton>("alarmsButton")->click();
    auto* level = w.find<AlarmsDialog>("alarmsDialog")
                      ->findChild<QLineEdit*>(QStringLiteral("thresholdEdit"));
    QVERIFY(level && w.find<AlarmsDialog>("alarmsDialog")->isVisible());
    level->selectAll();
    QTest::keyClick(level, Qt::Key_Backspace);
    QTRY_COMPARE_WITH_TIMEOUT(notifications.bodies().size(), 2, 10000);
    QCOMPARE(notifications.bodies()[1],
             QStringLiteral("[INFO] Alarm cleared: Dose rate at or above the alarm level"));
    QCOMPARE(TrayIndicator::stateName(w.find<TrayIndicator>("trayIndicator")->state()),
             QStringLiteral("confirmed"));
    w.reset();
    qunsetenv("http_proxy");
}

void TestAlarmWindow::dialogSavesAtOnce() {
    SettingsFolder folder;
    folder.put("[MAIN]\r\nPORT=COM3\r\n");
    BoxRecorder boxes;
    auto w = WindowRig(folder.path());
    w.find<QAction>("alarmsAction")->trigger();
    AlarmsDialog* d = w.find<AlarmsDialog>("alarmsDialog");
    QVERIFY(d->isVisible());
    auto* silent = d->findChild<QSpinBox*>(QStringLiteral("silentPeriodsBox"));
    QCOMPARE(silent->value(), 3);
    silent->setValue(5);
    auto* command = d->findChild<QLineEdit*>(QStringLiteral("commandEdit"));
    command->setFocus();
    QTest::keyClicks(command, "notify \"a b\"");
    platform::IniFile file(folder.path());
    QCOMPARE(file.readString("ALARMS", "silent_periods", ""), QStringLiteral("5"));
    QCOMPARE(file.readString("ALARMS", "command", ""), QStringLiteral("notify \"a b\""));
    QCOMPARE(file.readString("MAIN", "PORT", ""), QStringLiteral("COM3"));
    QCOMPARE(w.find<health::Alarms>("alarms")->monitor().limits().silentPeriods, 5);
    QTest::keyClick(d, Qt::Key_Escape);
    QVERIFY(!d->isVisible());
    QVERIFY(boxes.boxes.isEmpty());
}

void TestAlarmWindow::portPluggedInLaterCanBePicked() {
    SettingsFolder folder;
    folder.put("[MAIN]\r\nPORT=COM3\r\n");
    std::vector<std::string> present = {"COM1", "COM3"};
    MainWindow::Options options;
    options.settingsPath = folder.path();
    options.portNames = [&present] { return present; };
    MainWindow w(options);
    findControl<platform::Timer>(w, "versionCheckTimer")->setEnabled(false);
    w.show();
    findControl<QTabWidget>(w, "tabs")->setCurrentIndex(1);
    QCOMPARE(findControl<QComboBox>(w, "portCombo")->count(), 2);
    present = {"COM1", "COM3", "ttyUSB0"};
    QTest::mouseClick(findControl<QComboBox>(w, "portCombo"), Qt::LeftButton);
    QCOMPARE(findControl<QComboBox>(w, "portCombo")->count(), 3);
    QCOMPARE(findControl<QComboBox>(w, "portCombo")->currentText(),
             QStringLiteral("COM3")); // still the chosen one
    findControl<QComboBox>(w, "portCombo")->hidePopup();
    platform::IniFile file(folder.path());
    QCOMPARE(file.readString("MAIN", "PORT", ""), QStringLiteral("COM3")); // nothing written
    // Picked with the keyboard, as a person does: now it is written.
    findControl<QComboBox>(w, "portCombo")->setFocus();
    QTest::keyClick(findControl<QComboBox>(w, "portCombo"), Qt::Key_Down);
    QCOMPARE(findControl<QComboBox>(w, "portCombo")->currentText(), QStringLiteral("ttyUSB0"));
    QCOMPARE(file.readString("MAIN", "PORT", ""), QStringLiteral("ttyUSB0"));
}

QTEST_MAIN(TestAlarmWindow)
#include "tst_alarmwindow.moc"
