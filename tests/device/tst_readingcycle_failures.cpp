// Reading cycles that fail: each a log line, a returned text, CPM kept, the port as left.
#include "cyclerig.h"
#include "tests/support/programtexts.h"
#include <QFile>
#include <QTemporaryDir>

#include <QTest>

using radexsim::Mode;

namespace {
constexpr Count kEarlierCpm = 7;

enum class Trouble {
    NoSuchPort,
    EmptyPortName,
    NotASerialPort,
    VanishInWakeUp,
    VanishBetweenExchanges,
    VanishInReading,
    Silent,
    CountAnswerLate,
    OneByteAnswer,
    ThreeByteAnswer,
    TrayHintRefused,
};
} // namespace

Q_DECLARE_METATYPE(Trouble)

class TestReadingCycleFailures : public QObject {
    Q_OBJECT
private slots:
    void failure_data() {
        QTest::addColumn<Trouble>("trouble");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("leftOpen");
        QTest::addColumn<int>("frames");

        QTest::newRow("no such port") << Trouble::NoSuchPort << texts::kAtInit << "" << false << 0;
        QTest::newRow("empty port name")
            << Trouble::EmptyPortName << texts::kAtInit << "" << false << 0;
        QTest::newRow("not a serial port")
            << Trouble::NotASerialPort << texts::kAtInit << "" << false << 0;
        QTest::newRow("unplugged in the wake-up exchange")
            << Trouble::VanishInWakeUp << texts::kAtInit << "" << false << 3;
        QTest::newRow("unplugged between the exchanges")
            << Trouble::VanishBetweenExchanges << texts::kAtGetdata << "" << false << 4;
        QTest::newRow("unplugged in the reading exchange")
            << Trouble::VanishInReading << texts::kAtGetdata << "" << false << 5;
        QTest::newRow("no answer at all")
            << Trouble::Silent << texts::kAtGetdata << "" << true << 6;
        QTest::newRow("count answer after its read")
            << Trouble::CountAnswerLate << texts::kAtGetdata << "" << true << 6;
        // Some bytes, but no answer: the data error, and the close discards them.
        QTest::newRow("1-byte answer")
            << Trouble::OneByteAnswer << texts::kMismatch << "" << false << 6;
        QTest::newRow("3-byte answer")
            << Trouble::ThreeByteAnswer << texts::kMismatch << "" << false << 6;
        QTest::newRow("tray hint refused")
            << Trouble::TrayHintRefused << texts::kAtGetdata << "25" << true << 6;
    }
    void failure() {
        QFETCH(Trouble, trouble);
        QFETCH(QString, error);
        QFETCH(QString, text);
        QFETCH(bool, leftOpen);
        QFETCH(int, frames);
        CycleRig rig;
        rig.sim->setCpm(25);
        rig.radex.setLastCount(kEarlierCpm);
        switch (trouble) {
        case Trouble::NoSuchPort:
            rig.port.setPortName("/nonexistent/ttyRADEX");
            break;
        case Trouble::EmptyPortName:
            rig.port.setPortName("");
            break;
        case Trouble::NotASerialPort:
            rig.port.setPortName("/dev/null");
            break;
        case Trouble::VanishInWakeUp:
            rig.sim->vanishAfter(3);
            break;
        case Trouble::VanishBetweenExchanges:
            rig.sim->vanishAfter(4, 200); // after the wake-up's last read, before the reopen
            break;
        case Trouble::VanishInReading:
            rig.sim->vanishAfter(5);
            break;
        case Trouble::Silent:
            rig.sim->setMode(Mode::Silent);
            break;
        case Trouble::CountAnswerLate:
            rig.sim->setFrameRule(6, Mode::Late, 320);
            break;
        case Trouble::OneByteAnswer:
            rig.sim->setFrameRule(6, Mode::Short, 1);
            break;
        case Trouble::ThreeByteAnswer:
            rig.sim->setFrameRule(6, Mode::Short, 3);
            break;
        case Trouble::TrayHintRefused:
            rig.refuseHint = true;
            break;
        }

        QCOMPARE(rig.cycle(), text);
        // The identity is logged as soon as its answer is heard, whatever the count does.
        QStringList wanted{texts::kReading, error};
        if (trouble == Trouble::CountAnswerLate || trouble == Trouble::OneByteAnswer ||
            trouble == Trouble::ThreeByteAnswer || trouble == Trouble::TrayHintRefused)
            wanted.insert(1, texts::kSimIdentity);
        QCOMPARE(rig.log, wanted);
        QCOMPARE(rig.radex.lastCount(), kEarlierCpm);
        QCOMPARE(rig.port.isOpen(), leftOpen);
        QVERIFY(rig.hints.isEmpty());
        QCOMPARE(int(rig.sim->frameCount()), frames);
        QVERIFY2(rig.lastCycleMs < 2000, "a failing cycle must not hang");
    }

    // A cycle that left the port open holds it; the next cycle works on that port and closes it.
    void nextCycleWorksOnThePortLeftOpen() {
        CycleRig rig;
        rig.sim->setMode(Mode::Silent);
        QCOMPARE(rig.cycle(), QString());
        QVERIFY(rig.port.isOpen());

        rig.sim->setMode(Mode::Normal);
        rig.sim->setCpm(31);
        QCOMPARE(rig.cycle(), QStringLiteral("31"));
        // A silent device was a missing one: its identity is asked again.
        QCOMPARE(rig.log, QStringList({texts::kReading, texts::kSimIdentity,
                                       QStringLiteral("[INFO] Info collected. CPM:31")}));
        QCOMPARE(rig.radex.lastCount(), 31);
        QVERIFY(!rig.port.isOpen());
    }

    // After the device went away the port stays open on it; every later cycle fails at init
    // without hanging, until another port is chosen.
    // Unplugged mid-cycle and plugged in again under the same name: the next cycle reads it
    // without a restart or another pick of the port.
    void cycleAfterTheDeviceCameBack() {
        QTemporaryDir dir;
        const QString node = dir.filePath(QStringLiteral("ttyRADEX"));
        CycleRig rig;
        QVERIFY(QFile::link(QString::fromStdString(rig.sim->slavePath()), node));
        rig.port.setPortName(node.toStdString());
        rig.sim->vanishAfter(5);
        QCOMPARE(rig.cycle(), QString());
        QCOMPARE(rig.log, QStringList({texts::kReading, texts::kAtGetdata}));
        QVERIFY(!rig.port.isOpen());

        QCOMPARE(rig.cycle(), QString()); // still unplugged: fails at once at init
        QCOMPARE(rig.log, QStringList({texts::kReading, texts::kAtInit}));
        QVERIFY(rig.lastCycleMs < 100);

        auto device = std::make_unique<radexsim::Simulator>();
        device->setCpm(12);
        QVERIFY(QFile::remove(node));
        QVERIFY(QFile::link(QString::fromStdString(device->slavePath()), node));
        QCOMPARE(rig.cycle(), QStringLiteral("12"));
        QCOMPARE(device->frameCount(), std::size_t(6));
    }
};

QTEST_GUILESS_MAIN(TestReadingCycleFailures)
#include "tst_readingcycle_failures.moc"
