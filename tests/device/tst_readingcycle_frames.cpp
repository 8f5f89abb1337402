// What a reading cycle puts on the line: the six frames, their order, and their pauses.
#include "cyclerig.h"

#include <QScopeGuard>
#include <QTest>
#include <thread>
#include <vector>

using radexsim::Mode;
using std::chrono::milliseconds;

class TestReadingCycleFrames : public QObject {
    Q_OBJECT
private slots:
    // Three cycles in a row send the same six frames, spaced by the cycle's pauses.
    void threeCyclesSendTheSameSixFrames() {
        CycleRig rig;
        rig.useRealPauses(); // the gaps are measured
        // The pauses the cycle asks for, waited out in full: the exact figures come from here,
        // the line's own gaps only bound them, since a loaded machine adds its own delays.
        std::vector<milliseconds> asked;
        setCyclePause([&asked](milliseconds ms) {
            asked.push_back(ms);
            std::this_thread::sleep_for(ms);
        });
        const auto restore = qScopeGuard([] { setCyclePause({}); });
        for (int cycle = 1; cycle <= 3; ++cycle) {
            rig.sim->clearRecords();
            asked.clear();
            QCOMPARE(rig.cycle(), QStringLiteral("25"));
            QCOMPARE(rig.framesSent(), cycleFrames());
            QCOMPARE(rig.radex.numbers().sequence, 7);
            QCOMPARE(rig.radex.numbers().check, 87);

            const auto frames = rig.sim->frames();
            auto gap = [&](int a, int b) {
                return std::chrono::duration_cast<milliseconds>(frames[b].at - frames[a].at)
                    .count();
            };
            const std::vector<milliseconds> expected{
                milliseconds(100), milliseconds(100), milliseconds(100), milliseconds(100),
                milliseconds(200), milliseconds(250), milliseconds(250)};
            QCOMPARE(asked, expected);
            // Write, pause, read, next write: each gap is at least its pause; the simulator
            // stamps a frame when its thread reads it, a few ms either way.
            const int pauses[5] = {100, 100, 100, 100 + 200, 250};
            for (int i = 0; i < 5; ++i) {
                QVERIFY2(gap(i, i + 1) >= pauses[i] - 10 && gap(i, i + 1) < pauses[i] + 1000,
                         qPrintable(QStringLiteral("frame %1 to %2: %3 ms")
                                        .arg(i + 1)
                                        .arg(i + 2)
                                        .arg(gap(i, i + 1))));
            }
        }
    }

    // However the last cycle ended, the next one starts at sequence 1 / check 93 and
    // sends the six frames again.
    void framesAfterAFailedCycle_data() {
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("seqAfterFailure");
        QTest::newRow("device silent, port left open") << 0 << 7;
        QTest::newRow("stopped in the wake-up exchange, port changed") << 1 << 2;
    }
    void framesAfterAFailedCycle() {
        QFETCH(int, failure);
        QFETCH(int, seqAfterFailure);
        CycleRig rig;
        if (failure == 0) {
            rig.sim->setMode(Mode::Silent);
            QCOMPARE(rig.cycle(), QString());
            QVERIFY(rig.port.isOpen());
        } else {
            rig.sim->vanishAfter(2);
            QCOMPARE(rig.cycle(), QString());
            QVERIFY(!rig.port.isOpen());                       // a vanished device's port is let go
            rig.sim = std::make_unique<radexsim::Simulator>(); // a new device on a new port
            rig.port.setPortName(rig.sim->slavePath());
        }
        QCOMPARE(rig.radex.numbers().sequence, seqAfterFailure);

        rig.sim->setMode(Mode::Normal);
        rig.sim->clearRecords();
        QCOMPARE(rig.cycle(), QStringLiteral("25"));
        QCOMPARE(rig.framesSent(), cycleFrames());
        QVERIFY(!rig.port.isOpen());
    }
};

QTEST_GUILESS_MAIN(TestReadingCycleFrames)
#include "tst_readingcycle_frames.moc"
