// The upload switch, submissionTimer's schedule, the status line and the port check on the real
// main window, with a simulated Radex ONE on a real pseudo-terminal and the submissions going to a
// real HTTP server on 127.0.0.1 (as the program's proxy).
#include "buildconfig.h"
#include "common/errors.h"
#include "common/handlerguard.h"
#include "common/program.h"
#include "device/radex.h"
#include "httpserver/testhttpserver.h"
#include "platform/settingsfile/inifile.h"
#include "platform/timer/timer.h"
#include "service/uploader.h"
#include "settings/settings.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/programtexts.h"
#include "tests/support/scaledpauses.h"
#include "tests/ui/uifixture.h"
#include "tools/radexsim/radexsim.h"
#include "ui/logview/logview.h"
#include "ui/perioddialog.h"
#include "ui/portcheck.h"
#include "ui/statusline.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// Everything one "program start" needs: settings file, dosimeter, service, window, dialog.
struct Rig {
    SettingsFolder folder;
    radexsim::Simulator sim;
    ScaledPauses pauses{sim};
    testhttp::Server server;
    std::function<void(const BoxRequest&)> whileBoxOpen; // runs inside the box's "modal loop"
    BoxRecorder recorder{[this](const BoxRequest& box) {
        if (whileBoxOpen)
            whileBoxOpen(box);
        return BoxAnswer::Ok;
    }};
    QList<BoxRequest>& boxes = recorder.boxes;
    WindowRig window;
    PeriodDialog* dialog = nullptr; // the window's

    // `config` is the MAIN section's body; "@PORT@" stands for the simulator's port.
    explicit Rig(QByteArray config) {
        testhttp::useProxy(server.proxyUrl());
        qunsetenv("no_proxy");
        server.setReply(testhttp::Reply::text("ok<br>"));
        config.replace("@PORT@", QByteArray::fromStdString(sim.slavePath()));
        folder.put("[MAIN]\r\n" + config);
        window = WindowRig(folder.path(), {sim.slavePath()});
        dialog = window.find<PeriodDialog>("periodDialog");
        window->show();
    }
    ~Rig() {
        setStatusClock({});
        window.reset();
        testhttp::useProxy({});
    }

    int cycles() const { return int(sim.frameCount() / 6); }
    QList<QByteArray> submittedValues() const {
        QList<QByteArray> values;
        for (const testhttp::Request& r : server.requests()) {
            const QByteArray target = r.target();
            if (target.contains("/halvex.php"))
                values << target.mid(target.indexOf("&value=") + 7);
        }
        return values;
    }
    void switchTo(bool on) {
        if (window.find<QCheckBox>("uploadSwitch")->isChecked() != on)
            window.find<QCheckBox>("uploadSwitch")->click();
    }
    // Opens the period dialog with its button and runs `whileOpen` inside its modal loop.
    void withDialog(const std::function<void(PeriodDialog&)>& whileOpen) {
        QTimer::singleShot(0, dialog, [&] { whileOpen(*dialog); });
        QTimer::singleShot(20000, dialog, [&] { dialog->done(QDialog::Rejected); });
        window.find<QToolButton>("periodButton")->click();
    }
};

// Spins an event loop, as a modal box does, until `done` holds or the time is up.
bool spinUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

const QByteArray kReady = "PORT=@PORT@\r\nuser=tester\r\npwd=secret\r\n";

} // namespace

Q_DECLARE_METATYPE(radexsim::Mode)

class TestUploadSwitch : public QObject {
    Q_OBJECT
private slots:

    // A failed test shows its one box and turns the switch back off (running the switch again,
    // nested); nothing is read or submitted and submissionTimer stays stopped.
    void refusedSwitchOn_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("box");
        QTest::newRow("no port selected")
            << QByteArray("PORT=COM9\r\nuser=tester\r\n") << kPortNotSelectedText;
        QTest::newRow("no port and user placeholder: only the port box")
            << QByteArray("PORT=COM9\r\n") << kPortNotSelectedText;
        QTest::newRow("user placeholder")
            << QByteArray("PORT=@PORT@\r\nuser=user_name\r\n") << kUserNotSetText;
        QTest::newRow("no user key") << QByteArray("PORT=@PORT@\r\n") << kUserNotSetText;
    }
    void refusedSwitchOn() {
        QFETCH(QByteArray, config);
        QFETCH(QString, box);
        Rig rig(config);
        rig.window.find<QCheckBox>("uploadSwitch")->click();
        QCOMPARE(rig.boxes.size(), 1);
        QCOMPARE(rig.boxes[0].kind, BoxKind::Information);
        QCOMPARE(rig.boxes[0].title, QStringLiteral("Information"));
        QCOMPARE(rig.boxes[0].text, box);
        QVERIFY(!rig.window.find<QCheckBox>("uploadSwitch")->isChecked());
        QVERIFY(!rig.window.find<platform::Timer>("submissionTimer")->isEnabled());
        QCOMPARE(rig.window.find<platform::Timer>("submissionTimer")->interval(), 30000);
        QCOMPARE(rig.window.find<QLabel>("countPanel")->text(), QStringLiteral("N/A"));
        QTest::qWait(300);
        QCOMPARE(rig.sim.frameCount(), 0u);
        QCOMPARE(rig.server.requestCount(), 0);
    }

    // Only the user name is tested: an empty one passes, and so does the password placeholder.
    // Switching on reads once and submits once at once, and starts the 30 s default period.
    void acceptedSwitchOn_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("user");
        QTest::newRow("ordinary") << kReady << QByteArray("tester");
        QTest::newRow("empty user name")
            << QByteArray("PORT=@PORT@\r\nuser=\r\npwd=secret\r\n") << QByteArray("");
        QTest::newRow("password placeholder")
            << QByteArray("PORT=@PORT@\r\nuser=tester\r\n") << QByteArray("tester");
    }
    void acceptedSwitchOn() {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, user);
        Rig rig(config);
        rig.sim.setCpm(1234);
        rig.window.find<QCheckBox>("uploadSwitch")->click();
        QVERIFY(rig.boxes.isEmpty());
        QVERIFY(rig.window.find<QCheckBox>("uploadSwitch")->isChecked());
        QVERIFY(rig.window.find<platform::Timer>("submissionTimer")->isEnabled());
        QCOMPARE(rig.window.find<platform::Timer>("submissionTimer")->interval(), 30000);
        QCOMPARE(rig.cycles(), 1); // the reading ran before the click returned
        QCOMPARE(rig.window.find<QLabel>("countPanel")->text(), QStringLiteral("1234"));
        QTRY_COMPARE(rig.submittedValues(), QList<QByteArray>{"1234"});
        QVERIFY(rig.server.requests()[0].target().contains("&user=" + user + "&"));
        QTRY_VERIFY(rig.window.find<Uploader>("uploader")->isConfirmed());
    }

    // The period starts at the switch-on, before its reading: the first tick comes one full
    // period after it, and each tick is one reading and one submission.
    void firstTickOnePeriodAfterSwitchOn() {
        Rig rig(kReady + "interval=2\r\n");
        rig.sim.setCpm(7);
        const auto switchedOn = radexsim::Clock::now();
        rig.window.find<QCheckBox>("uploadSwitch")->click();
        QCOMPARE(rig.window.find<platform::Timer>("submissionTimer")->interval(), 2000);
        QCOMPARE(rig.cycles(), 1);
        QTRY_COMPARE(rig.submittedValues().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(rig.cycles() >= 2, 5000);
        const auto tick = rig.sim.frames()[6].at - switchedOn;
        QVERIFY2(tick >= 2000ms, qPrintable(QString::number((tick / 1ms))));
        QVERIFY2(tick < 2700ms, qPrintable(QString::number((tick / 1ms))));
        QTRY_COMPARE(rig.submittedValues(), (QList<QByteArray>{"7", "7"}));
        rig.switchTo(false);
    }

    // Without interval the switch uses 30 s; one close of the dialog without touching the
    // slider stores its own default 60, which the next switch-on uses.
    void defaultPeriodThenDialogDefault() {
        Rig rig(kReady);
        rig.switchTo(true);
        QCOMPARE(rig.window.find<platform::Timer>("submissionTimer")->interval(), 30000);
        rig.switchTo(false);
        QString shown;
        rig.withDialog([&](PeriodDialog& d) {
            shown = findControl<QLabel>(d, "periodPanel")->text();
            d.close();
        });
        QCOMPARE(shown, QStringLiteral("60 sec."));
        QCOMPARE(rig.folder.value("interval"), QByteArray("60"));
        rig.switchTo(true);
        QCOMPARE(rig.window.find<platform::Timer>("submissionTimer")->interval(), 60000);
        QVERIFY(rig.window.find<platform::Timer>("submissionTimer")->isEnabled());
        rig.switchTo(false);
        QVERIFY(!rig.window.find<platform::Timer>("submissionTimer")->isEnabled());
    }

    // A period chosen in the dialog while uploading is on takes effect when it closes: the
    // readings at the old period go on while it is open, none comes at the old period after, and
    // the Status tab shows the new one.
    void periodChangeWhileOnTakesEffect() {
        Rig rig(kReady + "interval=1\r\n");
        rig.switchTo(true);
        QCOMPARE(rig.window.find<QLabel>("periodLabel")->text(), QStringLiteral("every 1 s"));
        int readingsWhileOpen = 0;
        rig.withDialog([&](PeriodDialog& d) {
            const int before = rig.cycles();
            findControl<QScrollBar>(d, "periodSlider")->setValue(45);
            spinUntil([&] { return rig.cycles() >= before + 2; }, 6000);
            readingsWhileOpen = rig.cycles() - before;
            d.close();
        });
        QVERIFY2(readingsWhileOpen >= 2, qPrintable(QString::number(readingsWhileOpen)));
        QCOMPARE(rig.folder.value("interval"), QByteArray("45"));
        QCOMPARE(rig.window.find<QLabel>("periodLabel")->text(), QStringLiteral("every 45 s"));
        const int after = rig.cycles();
        QTest::qWait(2500);
        QCOMPARE(rig.cycles(), after); // no reading at the old period
        rig.switchTo(false);
    }

    // The new period counts from the last reading's start: a longer one puts the next reading
    // a new period after it, a shorter one already past brings it at once; then one every new
    // period.
    void newPeriodCountsFromTheLastReading_data() {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("changeAtMs"); // after the first reading began
        QTest::addColumn<int>("gapMinMs");   // from the first reading's start to the next one's
        QTest::addColumn<int>("gapMaxMs");
        QTest::newRow("longer") << QByteArray("2") << 4 << 1500 << 3900 << 4700;
        QTest::newRow("shorter, already past") << QByteArray("5") << 2 << 2500 << 2400 << 3200;
    }
    void newPeriodCountsFromTheLastReading() {
        QFETCH(QByteArray, from);
        QFETCH(int, to);
        QFETCH(int, changeAtMs);
        QFETCH(int, gapMinMs);
        QFETCH(int, gapMaxMs);
        Rig rig(kReady + "interval=" + from + "\r\n");
        QElapsedTimer clock;
        QList<qint64> begins;
        connect(rig.window.find<Uploader>("uploader"), &Uploader::readingBegins, this,
                [&] { begins << clock.elapsed(); });
        clock.start();
        rig.switchTo(true); // the first reading, at 0
        QCOMPARE(begins.size(), 1);
        QTest::qWait(int(changeAtMs - clock.elapsed()));
        QCOMPARE(begins.size(), 1); // the old period has not come round yet
        rig.window->settings().setInterval(to);
        rig.window.find<Uploader>("uploader")->applyPeriod();
        QVERIFY(spinUntil([&] { return begins.size() >= 3; }, 15000));
        const qint64 gap = begins[1] - begins[0];
        QVERIFY2(gap >= gapMinMs && gap <= gapMaxMs, qPrintable(QString::number(gap)));
        const qint64 next = begins[2] - begins[1];
        QVERIFY2(next >= to * 1000 - 100 && next <= to * 1000 + 700,
                 qPrintable(QString::number(next)));
        QCOMPARE(rig.window.find<platform::Timer>("submissionTimer")->interval(),
                 qint64(to) * 1000);
        rig.switchTo(false);
    }

    // Off: no more readings; the count panel keeps its count and the last-update line goes on
    // counting from the last confirmation.
    void switchingOffStopsReadingsOnly() {
        Rig rig(kReady + "interval=2\r\n");
        rig.sim.setCpm(321);
        rig.switchTo(true);
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.cycles() >= 2 && rig.window.find<Uploader>("uploader")->isConfirmed(), 6000);
        rig.switchTo(false);
        QVERIFY(!rig.window.find<platform::Timer>("submissionTimer")->isEnabled());
        const int readings = rig.cycles();
        // Every reading's submission confirmed, so lastUploadTime is final.
        QTRY_COMPARE(
            rig.window.find<LogView>("logView")->toPlainText().count("[INFO] CPM upload OK."),
            readings);
        const QDateTime confirmed = rig.window.find<Uploader>("uploader")->lastUploadTime();
        QTest::qWait(4500); // more than two periods
        QCOMPARE(rig.cycles(), readings);
        QCOMPARE(rig.window.find<QLabel>("countPanel")->text(), QStringLiteral("321"));
        QVERIFY(rig.window.find<Uploader>("uploader")->isConfirmed());
        setStatusClock([&] { return confirmed.addSecs(7); });
        QTRY_COMPARE(rig.window.find<QLabel>("lastUpdatePanel")->text(),
                     QStringLiteral("Last update 7 seconds ago"));
    }

    // A reading step whose cycle failed submits nothing and logs so, right after the cycle's
    // own error; the count panel shows CPM as ever: 0 before any good reading, later the last
    // good count. A count that does not fit CPM is no reading either.
    void failedReadingSubmitsNothing_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("cycleError");
        QTest::newRow("silent device") << 0 << texts::kAtGetdata;
        QTest::newRow("line that echoes") << 1 << texts::kMismatch;
        QTest::newRow("count beyond CPM's range") << 2 << texts::kMismatch;
    }
    void failedReadingSubmitsNothing() {
        QFETCH(int, fault);
        QFETCH(QString, cycleError);
        const auto breakLine = [&](radexsim::Simulator& sim) {
            if (fault == 0)
                sim.setMode(radexsim::Mode::Silent);
            else if (fault == 1)
                sim.setMode(radexsim::Mode::Echo);
            else
                sim.setCpm(3000000000u);
        };
        const auto messages = [](MainWindow& w) {
            QStringList out;
            for (const QString& line :
                 findControl<LogView>(w, "logView")->toPlainText().split('\n'))
                out << line.section(QStringLiteral(" | "), 1);
            return out;
        };

        Rig rig(kReady + "interval=1\r\n");
        breakLine(rig.sim);
        rig.window.find<LogView>("logView")->clear();
        rig.switchTo(true);
        QCOMPARE(rig.window.find<QLabel>("countPanel")->text(), QStringLiteral("0"));
        QStringList log = messages(*rig.window);
        QVERIFY2(log.size() >= 2, qPrintable(log.join('\n')));
        QCOMPARE(log.mid(log.size() - 2), (QStringList{cycleError, texts::kNothingSubmitted}));
        QVERIFY(!log.contains(texts::kStarted));
        rig.switchTo(false);
        QTest::qWait(300);
        QCOMPARE(rig.server.requestCount(), 0);

        rig.sim.setMode(radexsim::Mode::Normal);
        rig.sim.setCpm(42);
        rig.switchTo(true);
        QCOMPARE(rig.window.find<QLabel>("countPanel")->text(), QStringLiteral("42"));
        QTRY_COMPARE(rig.submittedValues(), QList<QByteArray>{"42"});
        rig.window.find<LogView>("logView")->clear();
        breakLine(rig.sim);
        // The tick's reading fails.
        QTRY_VERIFY_WITH_TIMEOUT(messages(*rig.window).contains(texts::kNothingSubmitted), 6000);
        rig.switchTo(false);
        log = messages(*rig.window);
        const int nothing = int(log.indexOf(texts::kNothingSubmitted));
        QVERIFY(nothing > 0);
        QCOMPARE(log[nothing - 1], cycleError);
        QTest::qWait(300);
        QCOMPARE(rig.submittedValues(), QList<QByteArray>{"42"});
        QCOMPARE(rig.window.find<QLabel>("countPanel")->text(), QStringLiteral("42"));
        QCOMPARE(rig.window.find<Radex>("radex")->lastCount(), 42);
    }

    // Stored periods that never tick: one reading at switch-on and then none. A negative one
    // counts as 0; one beyond the timer's range runs at the longest period the timer has. No
    // error box either way, and the switch stays on.
    void periodsThatDoNotTick_data() {
        QTest::addColumn<QByteArray>("interval");
        QTest::addColumn<qint64>("period");
        QTest::newRow("0") << QByteArray("0") << qint64(0);
        QTest::newRow("negative") << QByteArray("-30") << qint64(0);
        QTest::newRow("largest in range") << QByteArray("2147483") << qint64(2147483000);
        QTest::newRow("beyond the timer's range") << QByteArray("2147484") << qint64(0x7fffffff);
        QTest::newRow("largest integer") << QByteArray("2147483647") << qint64(0x7fffffff);
    }
    void periodsThatDoNotTick() {
        QFETCH(QByteArray, interval);
        QFETCH(qint64, period);
        Rig rig(kReady + "interval=" + interval + "\r\n");
        rig.switchTo(true);
        QVERIFY(rig.boxes.isEmpty());
        QVERIFY(rig.window.find<QCheckBox>("uploadSwitch")->isChecked());
        QVERIFY(rig.window.find<platform::Timer>("submissionTimer")->isEnabled());
        QCOMPARE(qint64(rig.window.find<platform::Timer>("submissionTimer")->interval()), period);
        QCOMPARE(rig.cycles(), 1);
        QTRY_COMPARE(rig.submittedValues().size(), 1);
        QTest::qWait(1500);
        QCOMPARE(rig.cycles(), 1);
        QCOMPARE(rig.submittedValues().size(), 1);
    }

    void timer1PeriodTable_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("30") << 30 << qint64(30000);
        QTest::newRow("600") << 600 << qint64(600000);
        QTest::newRow("1") << 1 << qint64(1000);
        QTest::newRow("0") << 0 << qint64(0);
        QTest::newRow("-1") << -1 << qint64(0);
        QTest::newRow("smallest integer") << std::numeric_limits<int>::min() << qint64(0);
        QTest::newRow("2147483") << 2147483 << qint64(2147483000);
        QTest::newRow("2147484") << 2147484 << qint64(2147483647);
    }
    void timer1PeriodTable() {
        QFETCH(int, seconds);
        QFETCH(qint64, ms);
        QCOMPARE(qint64(submissionPeriodMs(seconds)), ms);
    }

    // A platform that refuses to start submissionTimer ends the switch at its fourth step: the
    // error is shown, the check box stays on, and the immediate reading does not happen. Here a
    // bare switch runs an uploader of its own whose thread cannot run timers.
    void refusedTimerEndsTheSwitchBeforeReading() {
        Rig rig(kReady);
        QCheckBox uploadSwitch;
        QLabel countPanel(QStringLiteral("N/A"));
        QThread idle; // never started
        Uploader uploader(rig.window->settings(), *rig.window.find<Radex>("radex"));
        uploader.setChosenPort(QStringLiteral("COM3"));
        uploader.setCredentials(Uploader::Credentials{"tester", "secret"});
        uploader.moveToThread(&idle);
        platform::Timer& submissionTimer = uploader.submissionTimer();
        QObject::connect(&uploader, &Uploader::stepEnded,
                         [&](Count count) { countPanel.setText(QString::number(count)); });
        QObject::connect(&uploadSwitch, &QCheckBox::toggled,
                         [&] { runGuarded([&] { uploader.setOn(uploadSwitch.isChecked()); }); });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QObject::startTimer: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QObject::killTimer: "));
        uploadSwitch.click();
        QCOMPARE(rig.boxes.size(), 1);
        QCOMPARE(rig.boxes[0].kind, BoxKind::EscapedError);
        QCOMPARE(rig.boxes[0].text, QStringLiteral("Not enough timers available."));
        QVERIFY(uploadSwitch.isChecked());
        QVERIFY(!submissionTimer.isEnabled());
        QCOMPARE(countPanel.text(), QStringLiteral("N/A"));
        QTest::qWait(300);
        QCOMPARE(rig.sim.frameCount(), 0u);
        QCOMPARE(rig.server.requestCount(), 0);
    }

    // "Quit" in the tray menu while the dialog is open ends the program without storing the
    // dialog's value.
    void quitFromTheTrayWhileTheDialogIsOpen() {
        Rig rig(kReady + "interval=100\r\n");
        bool wasOpen = false;
        QTimer::singleShot(0, qApp, [&] {
            rig.withDialog([&](PeriodDialog& d) {
                wasOpen = d.isVisible();
                QTest::keyClick(findControl<QScrollBar>(d, "periodSlider"), Qt::Key_Right);
                rig.window.find<QAction>("quitAction")->trigger();
            });
        });
        QTimer watchdog;
        QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        watchdog.start(15000);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(wasOpen);
        QCOMPARE(rig.folder.value("interval"), QByteArray("100"));
        QVERIFY(rig.boxes.isEmpty());
    }

    // The port check tells a working port from a dead one, with the switch off, and neither
    // changes the count panel nor submits.
    void portCheck_data() {
        QTest::addColumn<radexsim::Mode>("mode");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        const QString failure = QStringLiteral("Unable to communicate on selected port, please "
                                               "select correct port.\r\n\r\nBe sure to download "
                                               "needed drives from the manufacturer of the Radex "
                                               "ONE geiger counter : " HALVEX_MANUFACTURER_URL);
        QTest::newRow("device answers")
            << radexsim::Mode::Normal << int(BoxKind::Information) << texts::kPortOk;
        QTest::newRow("device silent") << radexsim::Mode::Silent << int(BoxKind::Error) << failure;
        // Its own requests coming back are no answer from a Radex ONE.
        QTest::newRow("line that echoes") << radexsim::Mode::Echo << int(BoxKind::Error) << failure;
    }
    void portCheck() {
        QFETCH(radexsim::Mode, mode);
        const bool deviceAnswers = mode == radexsim::Mode::Normal;
        QFETCH(int, kind);
        QFETCH(QString, text);
        Rig rig(kReady);
        rig.sim.setCpm(55);
        rig.sim.setMode(mode);
        rig.window.find<QToolButton>("checkPortButton")->click();
        QCOMPARE(rig.cycles(), 1);
        QCOMPARE(rig.boxes.size(), 1);
        QCOMPARE(int(rig.boxes[0].kind), kind);
        QCOMPARE(rig.boxes[0].text, text);
        QCOMPARE(rig.window.find<QLabel>("countPanel")->text(), QStringLiteral("N/A"));
        QCOMPARE(rig.window.find<Radex>("radex")->lastCount(), deviceAnswers ? 55 : 0);
        QTest::qWait(300);
        QCOMPARE(rig.server.requestCount(), 0);
    }

    // Message boxes and the period dialog keep the timers running: the last-update line goes on
    // counting while any of them is open.
    void lineCountsWhileABoxIsOpen_data() {
        QTest::addColumn<QString>("opener");
        QTest::newRow("the switch's port box") << "switch";
        QTest::newRow("the port check's box") << "portcheck";
        QTest::newRow("the period dialog") << "dialog";
        QTest::newRow("the service's refusal box") << "refusal";
    }
    void lineCountsWhileABoxIsOpen() {
        QFETCH(QString, opener);
        Rig rig(opener == "switch" ? QByteArray("PORT=COM9\r\nuser=tester\r\n") : kReady);
        QDateTime now = QDateTime::currentDateTime();
        setStatusClock([&] { return now; });
        rig.window.find<Uploader>("uploader")->onSubmissionAnswer("ok<br>"); // a confirmation
        now = rig.window.find<Uploader>("uploader")->lastUploadTime();
        QTRY_COMPARE(rig.window.find<QLabel>("lastUpdatePanel")->text(),
                     QStringLiteral("Last update 0 seconds ago"));

        QStringList seen; // the line as it read inside the open box or dialog
        auto watch = [&] {
            for (int s = 1; s <= 3; ++s) {
                now = now.addSecs(1);
                const QString expected = QStringLiteral("Last update %1 seconds ago").arg(s);
                spinUntil(
                    [&] { return rig.window.find<QLabel>("lastUpdatePanel")->text() == expected; },
                    2000);
                seen << rig.window.find<QLabel>("lastUpdatePanel")->text();
            }
        };
        rig.whileBoxOpen = [&](const BoxRequest&) { watch(); };
        if (opener == "switch") {
            rig.window.find<QCheckBox>("uploadSwitch")->click();
        } else if (opener == "portcheck") {
            rig.window.find<QToolButton>("checkPortButton")->click();
        } else if (opener == "refusal") {
            // The answer handler's box, opened when the answer arrives after the switch-on.
            rig.server.setReply(testhttp::Reply::text("User incorrect"));
            rig.window.find<QCheckBox>("uploadSwitch")->click();
            QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, 10000);
            QTRY_VERIFY(!rig.window.find<Uploader>("uploader")
                             ->isConfirmed()); // cleared once the box was closed
            rig.switchTo(false);
        } else {
            rig.withDialog([&](PeriodDialog& d) {
                watch();
                d.close();
            });
        }
        QCOMPARE(seen, (QStringList{"Last update 1 seconds ago", "Last update 2 seconds ago",
                                    "Last update 3 seconds ago"}));
    }
};

QTEST_MAIN(TestUploadSwitch)
#include "tst_uploadswitch.moc"
