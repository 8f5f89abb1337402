#include "common/errors.h"
#include "common/handlerguard.h"
#include "platform/timer/timer.h"
#include "tests/support/boxrecorder.h"
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

using platform::Timer;

// Ticks of one timer with the time of each, measured from when the test armed it.
struct TickLog {
    QElapsedTimer clock;
    QList<qint64> at;
    void attach(Timer& t) {
        QObject::connect(&t, &platform::Timer::timeout, [this] { at.append(clock.elapsed()); });
    }
};

class TestTimer : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { setBoxSeam({}); }

    void restartRules_data();
    void restartRules();
    void firstTickNeverEarly();
    void zeroNeverTicks();
    void blockedThreadTicksOnce();
    void refusedPeriod_data();
    void refusedPeriod();
    void refusedByPlatformLeavesItStopped();
    void escapedErrorKeepsTicking();
};

// At 250 ms into a 400 ms period one setting is touched; the first tick then comes at 400 ms
// (count kept) or at 650 ms or later (count started afresh).
void TestTimer::restartRules_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("restarts");
    QTest::newRow("equal period") << "equal-period" << false;
    QTest::newRow("equal running state") << "enable-again" << false;
    QTest::newRow("new period") << "new-period" << true;
    QTest::newRow("stop and start") << "stop-start" << true;
    QTest::newRow("period of a stopped timer") << "stopped-new-period" << true;
}

void TestTimer::restartRules() {
    QFETCH(QString, action);
    QFETCH(bool, restarts);
    Timer t;
    TickLog log;
    log.attach(t);
    t.setInterval(400);
    log.clock.start();
    t.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(log.clock.elapsed() >= 250, 1000);
    if (action == "equal-period") {
        t.setInterval(400);
    } else if (action == "enable-again") {
        t.setEnabled(true);
    } else if (action == "new-period") {
        t.setInterval(401);
    } else if (action == "stop-start") {
        t.setEnabled(false);
        t.setEnabled(true);
    } else if (action == "stopped-new-period") {
        t.setEnabled(false);
        t.setInterval(401);
        QCOMPARE(t.interval(), 401);
        t.setEnabled(true);
    }
    const qint64 touched = log.clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(!log.at.isEmpty(), 2000);
    if (restarts) {
        QVERIFY2(log.at.first() >= touched + 400, qPrintable(QString::number(log.at.first())));
    } else {
        QVERIFY2(log.at.first() >= 400 && log.at.first() < touched + 400,
                 qPrintable(QString::number(log.at.first())));
    }
}

void TestTimer::firstTickNeverEarly() {
    for (int round = 0; round < 5; ++round) {
        Timer t;
        TickLog log;
        log.attach(t);
        t.setInterval(230);
        log.clock.start();
        t.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(!log.at.isEmpty(), 2000);
        QVERIFY2(log.at.first() >= 230, qPrintable(QString::number(log.at.first())));
    }
}

void TestTimer::zeroNeverTicks() {
    Timer t;
    TickLog log;
    log.attach(t);
    t.setInterval(0);
    t.setEnabled(true); // allowed, but never ticks
    QVERIFY(t.isEnabled());
    QTest::qWait(300);
    QCOMPARE(log.at.size(), 0);

    t.setInterval(50);
    QTRY_VERIFY_WITH_TIMEOUT(log.at.size() >= 2, 2000);
    t.setInterval(0); // a running timer set to 0 stops ticking
    const auto ticks = log.at.size();
    QTest::qWait(300);
    QCOMPARE(log.at.size(), ticks);
}

// The reading cycle blocks the thread for over a second; the ticks that fell due meanwhile
// must not pile up into a burst afterwards.
void TestTimer::blockedThreadTicksOnce() {
    Timer t;
    TickLog log;
    log.attach(t);
    t.setInterval(50);
    log.clock.start();
    t.setEnabled(true);
    QThread::msleep(420); // eight periods pass without an event loop
    QCoreApplication::processEvents();
    QTest::qWait(20); // less than one period more
    QCOMPARE(log.at.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(log.at.size() >= 3, 2000); // and it goes on at its period
}

void TestTimer::refusedPeriod_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<bool>("refused");
    QTest::newRow("negative") << qint64(-1000) << true;
    QTest::newRow("above range") << qint64(Timer::kMaxInterval + 1) << true;
    QTest::newRow("far above range") << qint64(2147483647) * 1000 << true;
    QTest::newRow("largest") << qint64(Timer::kMaxInterval) << false;
    QTest::newRow("one") << qint64(1) << false;
}

void TestTimer::refusedPeriod() {
    QFETCH(qint64, ms);
    QFETCH(bool, refused);
    Timer t;
    t.setInterval(ms); // a stopped timer only records it
    QCOMPARE(t.interval(), ms);
    try {
        t.setEnabled(true);
        QVERIFY(!refused);
        QVERIFY(t.isEnabled());
    } catch (const ProgramError& e) {
        QVERIFY(refused);
        QCOMPARE(e.message(), QStringLiteral("Not enough timers available"));
        QVERIFY(!t.isEnabled());
        // Refused means stopped, so the next start with a good period runs.
        t.setInterval(50);
        t.setEnabled(true);
        QVERIFY(t.isEnabled());
    }

    // A running timer given a period it cannot run is refused too, and stops.
    Timer running;
    running.setInterval(100);
    running.setEnabled(true);
    bool thrown = false;
    try {
        running.setInterval(ms);
    } catch (const ProgramError&) {
        thrown = true;
    }
    QCOMPARE(thrown, refused);
    QCOMPARE(running.isEnabled(), !refused);
}

// A thread without an event loop cannot run timers: the platform itself refuses the start.
void TestTimer::refusedByPlatformLeavesItStopped() {
    QThread idle; // never started
    Timer t;
    t.setInterval(20);
    t.moveToThread(&idle);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QObject::startTimer: "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QObject::killTimer: "));
    QVERIFY_THROWS_EXCEPTION(ProgramError, t.setEnabled(true));
    QVERIFY(!t.isEnabled());
}

void TestTimer::escapedErrorKeepsTicking() {
    BoxRecorder recorder;
    const QList<BoxRequest>& boxes = recorder.boxes;
    Timer t;
    int ticks = 0;
    // Bound as the window binds its ticks: through the guard.
    QObject::connect(&t, &platform::Timer::timeout, [&] {
        runGuarded([&] {
            ++ticks;
            throw ProgramError(QStringLiteral("Unable to write to /x/config.cfg"));
        });
    });
    t.setInterval(30);
    t.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2, 2000);
    QVERIFY(t.isEnabled());
    QCOMPARE(boxes.first().kind, BoxKind::EscapedError);
    QCOMPARE(boxes.first().title, QStringLiteral("Halvex - Radex ONE"));
    QCOMPARE(boxes.first().text, QStringLiteral("Unable to write to /x/config.cfg."));
}

QTEST_MAIN(TestTimer)
#include "tst_timer.moc"
