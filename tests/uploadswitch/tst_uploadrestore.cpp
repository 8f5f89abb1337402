// Uploading left on is turned on again at the next start, by the switch's own run, through the
// program's real start (runProgram) with a simulated Radex ONE and a real HTTP server.
#include "app/desktop/startup.h"
#include "common/program.h"
#include "httpserver/testhttpserver.h"
#include "platform/timer/timer.h"
#include "service/uploader.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/scaledpauses.h"
#include "tests/ui/uifixture.h"
#include "tools/radexsim/radexsim.h"
#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QtTest>

namespace {

struct Seen {
    bool switchOn = false;
    bool timerRunning = false;
    std::size_t frames = 0;
    int submissions = 0;
    QList<BoxRequest> boxes;
};

// One program start on `folder`'s file; `drive` runs once the window is shown and ends the run.
struct Start {
    radexsim::Simulator& sim;
    testhttp::Server& server;

    int submissions() const {
        int n = 0;
        for (const testhttp::Request& r : server.requests())
            n += r.target().contains("/halvex.php");
        return n;
    }

    Seen run(const SettingsFolder& folder, const std::function<void(MainWindow&)>& drive = {}) {
        Seen seen;
        BoxRecorder recorder;
        const std::size_t framesBefore = sim.frameCount();
        const int submissionsBefore = submissions();
        StartOptions options;
        options.window.settingsPath = folder.path();
        options.window.portNames = [this] { return std::vector<std::string>{sim.slavePath()}; };
        options.whenShown = [&](MainWindow& window) {
            findControl<platform::Timer>(window, "versionCheckTimer")->setEnabled(false);
            seen.switchOn = findControl<QCheckBox>(window, "uploadSwitch")->isChecked();
            seen.timerRunning =
                findControl<platform::Timer>(window, "submissionTimer")->isEnabled();
            // A submission started at start arrives at the server within moments.
            if (seen.switchOn)
                QTRY_VERIFY_WITH_TIMEOUT(submissions() > submissionsBefore, 5000);
            if (drive)
                drive(window);
            findControl<QAction>(window, "quitAction")->trigger();
        };
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(20000);
        const int rc = runProgram(*qApp, options);
        seen.boxes = recorder.boxes;
        [&] { QCOMPARE(rc, 0); }();
        seen.frames = sim.frameCount() - framesBefore;
        seen.submissions = submissions() - submissionsBefore;
        return seen;
    }
};

} // namespace

class TestUploadRestore : public QObject {
    Q_OBJECT
    radexsim::Simulator sim;
    ScaledPauses pauses{sim};
    testhttp::Server server;
    Start start{sim, server};

private slots:
    void initTestCase() {
        testhttp::useProxy(server.proxyUrl());
        qunsetenv("no_proxy");
        server.setReply(testhttp::Reply::text("ok<br>"));
    }

    // What the file says decides the start; a failing test shows its box, leaves the switch off
    // and stores it off, so the next start does not try again.
    void atStart_data() {
        QTest::addColumn<QByteArray>("main");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QByteArray>("storedAfter");
        const QByteArray ready = "PORT=@PORT@\r\nuser=tester\r\npwd=secret\r\n";
        QTest::newRow("on, tests pass: on, read and submitted at once")
            << ready + "upload=1\r\n"
            << true << QString() << QByteArray("1");
        QTest::newRow("on, no port present: its box, off")
            << QByteArray("PORT=COM9\r\nuser=tester\r\nupload=1\r\n") << false
            << kPortNotSelectedText << QByteArray("0");
        QTest::newRow("on, user placeholder: its box, off")
            << QByteArray("PORT=@PORT@\r\nupload=1\r\n") << false << kUserNotSetText
            << QByteArray("0");
        QTest::newRow("no key: off as before") << ready << false << QString() << QByteArray();
        QTest::newRow("off") << ready + "upload=0\r\n" << false << QString() << QByteArray("0");
    }
    void atStart() {
        QFETCH(QByteArray, main);
        QFETCH(bool, on);
        QFETCH(QString, box);
        QFETCH(QByteArray, storedAfter);
        SettingsFolder folder;
        main.replace("@PORT@", QByteArray::fromStdString(sim.slavePath()));
        folder.put("[MAIN]\r\n" + main);
        const Seen seen = start.run(folder);
        QCOMPARE(seen.switchOn, on);
        QCOMPARE(seen.timerRunning, on);
        QCOMPARE(seen.frames, on ? std::size_t(6) : std::size_t(0));
        QCOMPARE(seen.submissions, on ? 1 : 0);
        QCOMPARE(seen.boxes.size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty())
            QCOMPARE(seen.boxes[0].text, box);
        QCOMPARE(folder.value("upload").value_or(QByteArray()), storedAfter);
    }

    // The user's switch carries over: on when the program ends, on at the next start; off, off.
    void switchCarriesOver() {
        SettingsFolder folder;
        folder.put("[MAIN]\r\nPORT=" + QByteArray::fromStdString(sim.slavePath()) +
                   "\r\nuser=tester\r\npwd=secret\r\n");
        // Its submission must have arrived before the program ends, or the next run counts it
        // (seen under wine on a busy machine).
        Seen first = start.run(folder, [this](MainWindow& window) {
            const int before = start.submissions();
            findControl<QCheckBox>(window, "uploadSwitch")->click();
            QTRY_VERIFY_WITH_TIMEOUT(start.submissions() > before, 5000);
        });
        QVERIFY(!first.switchOn);
        QCOMPARE(folder.value("upload"), std::optional<QByteArray>("1"));
        Seen second = start.run(folder, [](MainWindow& window) {
            findControl<QCheckBox>(window, "uploadSwitch")->click();
        });
        QVERIFY(second.switchOn);
        QCOMPARE(second.submissions, 1);
        QCOMPARE(folder.value("upload"), std::optional<QByteArray>("0"));
        Seen third = start.run(folder);
        QVERIFY(!third.switchOn);
        QCOMPARE(third.frames, std::size_t(0));
    }
};

QTEST_MAIN(TestUploadRestore)
#include "tst_uploadrestore.moc"
