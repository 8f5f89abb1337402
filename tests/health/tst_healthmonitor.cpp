#include "service/health/healthmonitor.h"
#include <QSignalSpy>
#include <QtTest>

using namespace health;

namespace {

// One reading step in a sequence's short hand:
//   r<cpm>[/<rate>][+<dose>]  a reading (rate and dose in hundredths of µSv/h and µSv)
//   p n m                     no reading: port not present, no answer, data mismatch
//   C R F N                   the submission confirmed, refused, failed, not submitted
//   off on                    uploading switched off / on
// Every edge is written "<check>+" (raised) or "<check>-" (cleared), with the step it came at.
QStringList run(HealthMonitor& m, const QString& steps, QStringList* notes = nullptr) {
    QStringList edges;
    int step = 0;
    QObject listening; // the connections end with this run
    QObject::connect(
        &m, &HealthMonitor::changed, &listening, [&](Check c, bool raised, const QString&) {
            edges << QStringLiteral("%1%2@%3").arg(checkName(c), raised ? "+" : "-").arg(step);
        });
    if (notes)
        QObject::connect(&m, &HealthMonitor::noticed, &listening, [&](const QString& text) {
            *notes << QString::number(step) + ":" + text;
        });
    for (const QString& s : steps.split(' ', Qt::SkipEmptyParts)) {
        ++step;
        if (s.startsWith('r')) {
            static const QRegularExpression re(R"(^r(\d+)(?:/(\d+))?(?:\+(\d+))?$)");
            const auto match = re.match(s);
            Q_ASSERT(match.hasMatch());
            Reading r;
            r.utc = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(30 * step);
            r.cpm = match.captured(1).toInt();
            r.doseRateCentiMicroSvPerHour =
                match.captured(2).isEmpty() ? quint32(r.cpm * 10 / 6) : match.captured(2).toUInt();
            if (!match.captured(3).isEmpty())
                r.doseCentiMicroSv = match.captured(3).toUInt();
            m.onReadingMade(r);
        } else if (s == "p") {
            m.onReadingFailed(DeviceFault::PortMissing);
        } else if (s == "n") {
            m.onReadingFailed(DeviceFault::NoAnswer);
        } else if (s == "m") {
            m.onReadingFailed(DeviceFault::DataMismatch);
        } else if (s == "C") {
            m.onSubmission(SubmissionResult::Confirmed);
        } else if (s == "R") {
            m.onSubmission(SubmissionResult::Refused);
        } else if (s == "F") {
            m.onSubmission(SubmissionResult::Failed);
        } else if (s == "N") {
            m.onSubmission(SubmissionResult::NotSubmitted);
        } else if (s == "off") {
            m.onUploadingChanged(false);
        } else if (s == "on") {
            m.onUploadingChanged(true);
        } else {
            qFatal("bad step %s", qPrintable(s));
        }
    }
    return edges;
}

} // namespace

class TestHealthMonitor : public QObject {
    Q_OBJECT
private slots:
    void edges_data();
    void edges();
    void causes();
    void doseGoingBackIsANote();
    void switchedOffCheckEnds();
    void summary();
};

void TestHealthMonitor::edges_data() {
    QTest::addColumn<QString>("limits"); // silent,unconfirmed,frozen,threshold,clear,readings
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("edges");

    const QString defaults = "3,6,20,,,3";
    QTest::newRow("healthy") << defaults << "r10 C r11 C r12 C" << QStringList{};
    QTest::newRow("silent after three periods, once")
        << defaults << "r10 n n n n n" << QStringList{"silent+@4"};
    QTest::newRow("silent recovering")
        << defaults << "n n n r10 n" << QStringList{"silent+@3", "silent-@4"};
    QTest::newRow("silent flapping at the edge")
        << defaults << "n n r10 n n r11 n n r12" << QStringList{};
    QTest::newRow("silent causes mixed") << defaults << "p n m" << QStringList{"silent+@3"};
    QTest::newRow("unconfirmed after six")
        << defaults << "C R F N R F N C" << QStringList{"unconfirmed+@7", "unconfirmed-@8"};
    QTest::newRow("unconfirmed flapping") << defaults << "F F F F F C F F F F F C" << QStringList{};
    QTest::newRow("unconfirmed ends with uploading off")
        << "3,2,20,,,3"
        << "F F F off F F F on F F"
        << QStringList{"unconfirmed+@2", "unconfirmed-@4", "unconfirmed+@10"};
    QTest::newRow("frozen values")
        << "3,6,4,,,3"
        << "r10 r20 r20 r20 r20 r20 r21" << QStringList{"frozen+@5", "frozen-@7"};
    QTest::newRow("frozen needs a count") << "3,6,3,,,3"
                                          << "r0 r0 r0 r0 r0" << QStringList{};
    QTest::newRow("same count, moving dose is not frozen")
        << "3,6,3,,,3"
        << "r20/33+1 r20/33+2 r20/33+3 r20/33+4" << QStringList{};
    QTest::newRow("frozen across a failed step") << "3,6,3,,,3"
                                                 << "r20 r20 n r20" << QStringList{"frozen+@4"};
    QTest::newRow("threshold crossed and held") << "3,6,20,0.5,0.3,3"
                                                << "r10/20 r10/50 r11/60 r12/70 r13/80 r14/20"
                                                << QStringList{"threshold+@4", "threshold-@6"};
    QTest::newRow("threshold not held long enough")
        << "3,6,20,0.5,0.3,3"
        << "r10/60 r11/60 r12/20 r13/60 r14/60 r15/20" << QStringList{};
    QTest::newRow("threshold hysteresis") << "3,6,20,0.5,0.3,2"
                                          << "r10/60 r11/60 r12/40 r13/35 r14/60 r15/29"
                                          << QStringList{"threshold+@2", "threshold-@6"};
    QTest::newRow("threshold at the level exactly")
        << "3,6,20,0.5,,1"
        << "r10/50 r11/49" << QStringList{"threshold+@1", "threshold-@2"};
    QTest::newRow("threshold off by default")
        << defaults << "r10/900 r11/900 r12/900 r13/900" << QStringList{};
    QTest::newRow("checks off with zero limits")
        << "0,0,0,,,3"
        << "r20 r20 r20 n n n n F F F F F F F" << QStringList{};
}

void TestHealthMonitor::edges() {
    QFETCH(QString, limits);
    QFETCH(QString, steps);
    QFETCH(QStringList, edges);
    const QStringList l = limits.split(',');
    Limits lim;
    lim.silentPeriods = l[0].toInt();
    lim.unconfirmedPeriods = l[1].toInt();
    lim.frozenReadings = l[2].toInt();
    if (!l[3].isEmpty())
        lim.threshold = l[3].toDouble();
    if (!l[4].isEmpty())
        lim.thresholdClear = l[4].toDouble();
    lim.thresholdReadings = l[5].toInt();
    HealthMonitor m;
    m.setLimits(lim);
    QCOMPARE(run(m, steps), edges);
}

void TestHealthMonitor::causes() {
    HealthMonitor m;
    QSignalSpy spy(&m, &HealthMonitor::changed);
    run(m, "n n p R R R R R F");
    QCOMPARE(m.cause(Check::Silent), QStringLiteral("no reading for 3 periods (port not present)"));
    QCOMPARE(m.cause(Check::Unconfirmed),
             QStringLiteral("no confirmed submission for 6 periods (last: failed)"));
    QCOMPARE(raisedLine(Check::Silent, m.cause(Check::Silent)),
             QStringLiteral(
                 "[ERROR] Alarm: Dosimeter silent: no reading for 3 periods (port not present)"));
    QCOMPARE(spy.size(), 2);
}

void TestHealthMonitor::doseGoingBackIsANote() {
    HealthMonitor m;
    QStringList notes;
    const QStringList edges = run(m, "r10/16+500 r11/18+501 r12/20+3 r13/21+4", &notes);
    QVERIFY(edges.isEmpty());
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes[0].startsWith("3:[INFO] Accumulated dose went back from 5.01 to 0.03"),
             qPrintable(notes[0]));
}

void TestHealthMonitor::switchedOffCheckEnds() {
    HealthMonitor m;
    Limits lim;
    lim.threshold = 0.1;
    lim.thresholdReadings = 1;
    m.setLimits(lim);
    run(m, "r50/100");
    QVERIFY(m.isRaised(Check::Threshold));
    QSignalSpy spy(&m, &HealthMonitor::changed);
    lim.threshold.reset();
    m.setLimits(lim);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][1].toBool(), false);
    QVERIFY(!m.isRaised(Check::Threshold));
}

void TestHealthMonitor::summary() {
    HealthMonitor m;
    QCOMPARE(m.summary(), QStringLiteral("no reading yet; healthy"));
    run(m, "r42/28 n n n");
    QCOMPARE(m.summary(),
             QStringLiteral("42 CPM, 0.28 µSv/h at 2026-01-01T00:00:30Z; alarm: silent"));
}

QTEST_GUILESS_MAIN(TestHealthMonitor)
#include "tst_healthmonitor.moc"
