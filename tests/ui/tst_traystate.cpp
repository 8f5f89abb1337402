// The tray icon's state and the notifications on the real window: a simulated Radex ONE on a
// pseudo-terminal, submissions to the loopback HTTP server, periods run by the switch and by
// submissionTimer's ticks. Run twice: under Xvfb with a notification area (trayer), where the
// notifications go out (to the tray icon's message seam) and the host shows the marks, and
// offscreen without any host, where the icon still follows and no notification goes out.
#include "common/program.h"
#include "device/radex.h"
#include "httpserver/testhttpserver.h"
#include "platform/desktop/skin.h"
#include "platform/desktop/trayicon.h"
#include "platform/http/httpfetch.h"
#include "tests/support/programtexts.h"
#include "tests/support/scaledpauses.h"
#include "tools/radexsim/radexsim.h"
#include "trayfixture.h"
#include "ui/trayindicator.h"
#include "uifixture.h"
#include <QCheckBox>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <optional>
#include <thread>

namespace {

struct Notice {
    QString title;
    QString text;
    QSystemTrayIcon::MessageIcon kind;
};

// A warning's text, or "recovered: " and the text for the information that ends a run.
QString noticeName(const Notice& n) {
    return (n.kind == QSystemTrayIcon::Warning ? QStringLiteral("failing: ")
                                               : QStringLiteral("recovered: ")) +
           n.text;
}

struct Rig {
    SettingsFolder folder;
    radexsim::Simulator sim;
    std::optional<ScaledPauses> pauses{std::in_place, sim};
    testhttp::Server server;
    BoxRecorder boxes;
    QList<Notice> notices;
    WindowRig window;

    Rig() {
        qputenv("http_proxy", server.proxyUrl());
        qunsetenv("no_proxy");
        server.setReply(testhttp::Reply::text("ok<br>"));
        // A long period: the test runs each period itself, as a tick of the timer.
        folder.put("[MAIN]\r\nPORT=" + QByteArray::fromStdString(sim.slavePath()) +
                   "\r\nuser=tester\r\npwd=secret\r\ninterval=600\r\n");
        platform::TrayIcon::setMessageSeam(
            [this](const QString& title, const QString& text, QSystemTrayIcon::MessageIcon kind) {
                notices.append({title, text, kind});
            });
        window = WindowRig(folder.path(), {sim.slavePath()});
        window->show();
    }
    ~Rig() {
        platform::TrayIcon::setMessageSeam({});
        window.reset();
        qunsetenv("http_proxy");
    }

    QString state() const {
        return TrayIndicator::stateName(window.find<TrayIndicator>("trayIndicator")->state());
    }
    QStringList noticeNames() const {
        QStringList names;
        for (const Notice& n : notices)
            names << noticeName(n);
        return names;
    }

    // One period: the switch-on's reading when uploading is off, else a tick of
    // submissionTimer. Done once the submission (if the reading made one) has its answer.
    bool period() {
        if (!window.find<QCheckBox>("uploadSwitch")->isChecked())
            window.find<QCheckBox>("uploadSwitch")->click();
        else
            emit window.find<platform::Timer>("submissionTimer")->timeout();
        QElapsedTimer clock;
        clock.start();
        while (window.find<platform::HttpFetch>("submissionFetch")->isBusy() &&
               clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return !window.find<platform::HttpFetch>("submissionFetch")->isBusy();
    }

    // Sets up the device and the service for one step, then runs it.
    bool step(const QString& what) {
        if (what == QLatin1String("off")) {
            window.find<QCheckBox>("uploadSwitch")->click();
            return !window.find<QCheckBox>("uploadSwitch")->isChecked();
        }
        sim.setMode(radexsim::Mode::Normal);
        server.setReply(testhttp::Reply::text("ok<br>"));
        if (what == QLatin1String("refused"))
            server.setReply(testhttp::Reply::text("User incorrect"));
        else if (what == QLatin1String("uploadfails"))
            server.setReply(testhttp::Reply::empty(500)); // no body: the fetch failed
        else if (what == QLatin1String("unexpected"))
            server.setReply(testhttp::Reply::text("maintenance"));
        else if (what == QLatin1String("garbage"))
            sim.setMode(radexsim::Mode::Garbage);
        else if (what == QLatin1String("silent"))
            sim.setMode(radexsim::Mode::Silent);
        else if (what == QLatin1String("unplug") && !sim.vanished()) {
            sim.clearRecords();
            sim.vanishAfter(1);
        } else if (what != QLatin1String("ok") && what != QLatin1String("unplug"))
            return false;
        return period();
    }
};

// The icon the tray holds shows the same pixels as the state's built icon at the tray's sizes.
bool sameIcon(const QIcon& shown, const QIcon& expected) {
    for (int size : {16, 22, 32}) {
        if (shown.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32) !=
            expected.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32))
            return false;
    }
    return true;
}

QIcon builtIconOf(const QString& state) {
    return state == QLatin1String("waiting") ? platform::programIcon()
                                             : platform::trayStateIcon(state);
}

// How many pixels of the mark's colour the screen shows in that place.
int markPixels(QRect where, const QString& state) {
    return screenPixels(where, [&state](const QColor& c) {
        if (state == QLatin1String("confirmed"))
            return c.green() > 120 && c.red() < 80 && c.blue() < 100;
        if (state == QLatin1String("failed"))
            return c.red() > 170 && c.green() < 80 && c.blue() < 80;
        if (state == QLatin1String("missing"))
            return c.blue() > 160 && c.red() < 90 && c.green() < 140;
        return false;
    });
}

bool hostExpected() {
    return qEnvironmentVariableIsSet("HALVEX_TRAY_HOST_PID"); // set by with-tray-host.sh
}

const QString kMissing = QStringLiteral("failing: ") + TrayIndicator::kDeviceMissingText;
const QString kNoReading = QStringLiteral("failing: ") + TrayIndicator::kReadingFailedText;
const QString kRefusedNotice = QStringLiteral("failing: ") + TrayIndicator::kRefusedText;
const QString kUploadFails = QStringLiteral("failing: ") + TrayIndicator::kSubmissionFailedText;
const QString kRecovered = QStringLiteral("recovered: ") + TrayIndicator::kRecoveredText;

} // namespace

class TestTrayState : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (hostExpected())
            QTRY_VERIFY_WITH_TIMEOUT(platform::TrayIcon::isHostAvailable(), 10000);
        else
            QVERIFY(!platform::TrayIcon::isHostAvailable());
    }

    // Each step is one period under the conditions it names (or the switch turned off); after
    // each the indicator is in the state given and the tray holds that state's built icon.
    // A run of failures is told once when it begins and once when a confirmed submission ends
    // it; without a tray host nothing is told.
    void sequences_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("ok, fail, fail, ok: one notice each way")
            << QStringList{"ok", "uploadfails", "uploadfails", "ok"}
            << QStringList{"confirmed", "failed", "failed", "confirmed"}
            << QStringList{kUploadFails, kRecovered};
        QTest::newRow("device unplugged: missing from then on")
            << QStringList{"ok", "unplug", "unplug", "unplug"}
            << QStringList{"confirmed", "missing", "missing", "missing"} << QStringList{kMissing};
        QTest::newRow("device silent, then answering again")
            << QStringList{"silent", "silent", "ok"}
            << QStringList{"missing", "missing", "confirmed"} << QStringList{kMissing, kRecovered};
        QTest::newRow("switch off: off, and nothing told")
            << QStringList{"ok", "off"} << QStringList{"confirmed", "off"} << QStringList{};
        QTest::newRow("refused password: failed") << QStringList{"refused", "refused", "ok"}
                                                  << QStringList{"failed", "failed", "confirmed"}
                                                  << QStringList{kRefusedNotice, kRecovered};
        QTest::newRow("unexpected answer: failed")
            << QStringList{"ok", "unexpected"} << QStringList{"confirmed", "failed"}
            << QStringList{kUploadFails};
        QTest::newRow("no count in the device's answer: failed")
            << QStringList{"garbage", "ok"} << QStringList{"failed", "confirmed"}
            << QStringList{kNoReading, kRecovered};
        QTest::newRow("mixed failures are one run, told by its first")
            << QStringList{"ok", "silent", "garbage", "uploadfails", "refused", "ok"}
            << QStringList{"confirmed", "missing", "failed", "failed", "failed", "confirmed"}
            << QStringList{kMissing, kRecovered};
        QTest::newRow("a run goes on across the switch turned off and on")
            << QStringList{"uploadfails", "off", "uploadfails", "ok"}
            << QStringList{"failed", "off", "failed", "confirmed"}
            << QStringList{kUploadFails, kRecovered};
    }
    void sequences() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, states);
        QFETCH(QStringList, told);
        Rig rig;
        QCOMPARE(rig.state(), QStringLiteral("off"));
        QVERIFY(sameIcon(rig.window.find<platform::TrayIcon>("trayIcon")->native().icon(),
                         builtIconOf("off")));
        for (qsizetype i = 0; i < steps.size(); ++i) {
            QVERIFY2(rig.step(steps[i]), qPrintable(steps[i]));
            QCOMPARE(rig.state(), states[i]);
            QVERIFY2(sameIcon(rig.window.find<platform::TrayIcon>("trayIcon")->native().icon(),
                              builtIconOf(states[i])),
                     qPrintable(states[i]));
        }
        QCOMPARE(rig.noticeNames(), platform::TrayIcon::isHostAvailable() ? told : QStringList{});
        for (const Notice& n : rig.notices) {
            QCOMPARE(n.title, QString::fromLatin1(kApplicationTitle));
            QVERIFY(!n.text.contains(QLatin1String("secret")));
        }
        // The window's own icon stays the program's.
        QVERIFY(sameIcon(rig.window->windowIcon(), platform::programIcon()));
    }

    // Switching on shows the plain badge until the first outcome; a device that comes back after
    // being missing shows it again until its submission is answered.
    void waitingForTheAnswer() {
        Rig rig;
        rig.server.setReply(testhttp::Reply::hang());
        rig.window.find<QCheckBox>("uploadSwitch")->click();
        QCOMPARE(rig.state(), QStringLiteral("waiting"));
        QVERIFY(sameIcon(rig.window.find<platform::TrayIcon>("trayIcon")->native().icon(),
                         platform::programIcon()));
        QVERIFY(rig.window.find<platform::HttpFetch>("submissionFetch")->isBusy());
        // Released once the server holds the request; one still on its way would hang on.
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.requestCount(), 1, 10000);
        rig.server.release();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window.find<platform::HttpFetch>("submissionFetch")->isBusy(),
                                 10000);
        QCOMPARE(rig.state(), QStringLiteral("failed"));

        QVERIFY(rig.step("silent"));
        QCOMPARE(rig.state(), QStringLiteral("missing"));
        rig.sim.setMode(radexsim::Mode::Normal);
        rig.server.setReply(testhttp::Reply::hang());
        emit rig.window.find<platform::Timer>("submissionTimer")->timeout();
        QCOMPARE(rig.state(), QStringLiteral("waiting"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.requestCount(), 2, 10000);
        rig.server.release();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window.find<platform::HttpFetch>("submissionFetch")->isBusy(),
                                 10000);
    }

    // A hundred failed periods in a row are one notice, and the first confirmed submission
    // after them one more. The pauses of the cycle are cut short: a silent device costs only
    // its waits.
    void hundredFailedPeriods_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("first");
        QTest::newRow("device silent") << "silent"
                                       << "missing" << kMissing;
        QTest::newRow("upload fails") << "uploadfails"
                                      << "failed" << kUploadFails;
    }
    void hundredFailedPeriods() {
        QFETCH(QString, failure);
        QFETCH(QString, state);
        QFETCH(QString, first);
        Rig rig;
        rig.pauses.reset();
        QVERIFY(rig.step(QStringLiteral("ok")));
        QVERIFY(rig.step(failure)); // with the real pauses, so the run begins with this failure
        QCOMPARE(rig.state(), state);
        rig.pauses.emplace(rig.sim);
        if (failure == QLatin1String("silent"))
            rig.pauses->unanswered = [](int) { return true; };
        // Short pauses may miss an answer now and then: that is a failed period too.
        for (int i = 1; i < 100; ++i) {
            QVERIFY(rig.step(failure));
            QVERIFY(rig.state() == QLatin1String("missing") ||
                    rig.state() == QLatin1String("failed"));
        }
        rig.pauses.reset();
        QVERIFY(rig.step(QStringLiteral("ok")));
        QCOMPARE(rig.state(), QStringLiteral("confirmed"));
        QCOMPARE(rig.noticeNames(), platform::TrayIcon::isHostAvailable()
                                        ? (QStringList{first, kRecovered})
                                        : QStringList{});
    }

    // The notification area itself shows the mark of the state: a screenshot of the icon's
    // place holds the mark's colour, and the last state's colour goes.
    void hostShowsTheMark() {
        QVERIFY2(platform::TrayIcon::isHostAvailable(), "run it under with-tray-host.sh");
        Rig rig;
        QSystemTrayIcon& native = rig.window.find<platform::TrayIcon>("trayIcon")->native();
        QVERIFY(rig.step(QStringLiteral("ok")));
        QTRY_VERIFY_WITH_TIMEOUT(markPixels(native.geometry(), "confirmed") > 4, 10000);
        QVERIFY(rig.step(QStringLiteral("uploadfails")));
        QTRY_VERIFY_WITH_TIMEOUT(markPixels(native.geometry(), "failed") > 4, 10000);
        QTRY_COMPARE(markPixels(native.geometry(), "confirmed"), 0);
        QVERIFY(rig.step(QStringLiteral("silent")));
        QTRY_VERIFY_WITH_TIMEOUT(markPixels(native.geometry(), "missing") > 4, 10000);
        QTRY_COMPARE(markPixels(native.geometry(), "failed"), 0);
    }
};

QTEST_MAIN(TestTrayState)
#include "tst_traystate.moc"
