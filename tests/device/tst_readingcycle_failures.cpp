// Reading cycles that fail: each a log line, a returned text, CPM kept, the port as left.
#include <QFile>
#include <QTemporaryDir>
#include "cyclerig.h"

#include <QTest>

using radexsim::Mode;

namespace {
const QString kReading = QStringLiteral("[INFO] Reading info from Radex ONE ...");
const QString kAtInit = QStringLiteral("[ERROR] COM port not available at init!");
const QString kAtGetdata = QStringLiteral("[ERROR] COM port not available at getdata!");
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

        QTest::newRow("no such port") << Trouble::NoSuchPort << kAtInit << "" << false << 0;
        QTest::newRow("empty port name") << Trouble::EmptyPortName << kAtInit << "" << false << 0;
        QTest::newRow("not a serial port")
            << Trouble::NotASerialPort << kAtInit << "" << false << 0;
        QTest::newRow("unplugged in the wake-up exchange")
            << Trouble::VanishInWakeUp << kAtInit << "" << false << 3;
        QTest::newRow("unplugged between the exchanges")
            << Trouble::VanishBetweenExchanges << kAtGetdata << "" << false << 4;
        QTest::newRow("unplugged in the reading exchange")
            << Trouble::VanishInReading << kAtGetdata << "" << false << 5;
        QTest::newRow("no answer at all") << Trouble::Silent << kAtGetdata << "" << true << 6;
        QTest::newRow("count answer after its read")
            << Trouble::CountAnswerLate << kAtGetdata << "" << true << 6;
        QTest::newRow("1-byte answer") << Trouble::OneByteAnswer << kAtGetdata << "" << true << 6;
        QTest::newRow("3-byte answer") << Trouble::ThreeByteAnswer << kAtGetdata << "" << true << 6;
        QTest::newRow("tray hint refused")
            << Trouble::TrayHintRefused << kAtGetdata << "25" << true << 6;
    }
    void failure() {
        QFETCH(Trouble, trouble);
        QFETCH(QString, error);
        QFETCH(QString, text);
        QFETCH(bool, leftOpen);
        QFETCH(int, frames);
        CycleRig rig;
        rig.sim->SetCpm(25);
        CPM = kEarlierCpm;
        switch (trouble) {
        case Trouble::NoSuchPort:
            rig.port.SetPortName("/nonexistent/ttyRADEX");
            break;
        case Trouble::EmptyPortName:
            rig.port.SetPortName("");
            break;
        case Trouble::NotASerialPort:
            rig.port.SetPortName("/dev/null");
            break;
        case Trouble::VanishInWakeUp:
            rig.sim->VanishAfter(3);
            break;
        case Trouble::VanishBetweenExchanges:
            rig.sim->VanishAfter(4, 200); // after the wake-up's last read, before the reopen
            break;
        case Trouble::VanishInReading:
            rig.sim->VanishAfter(5);
            break;
        case Trouble::Silent:
            rig.sim->SetMode(Mode::Silent);
            break;
        case Trouble::CountAnswerLate:
            rig.sim->SetFrameRule(6, Mode::Late, 320);
            break;
        case Trouble::OneByteAnswer:
            rig.sim->SetFrameRule(6, Mode::Short, 1);
            break;
        case Trouble::ThreeByteAnswer:
            rig.sim->SetFrameRule(6, Mode::Short, 3);
            break;
        case Trouble::TrayHintRefused:
            rig.refuseHint = true;
            break;
        }

        QCOMPARE(rig.Cycle(), text);
        QCOMPARE(rig.log, QStringList({kReading, error}));
        QCOMPARE(CPM, kEarlierCpm);
        QCOMPARE(rig.port.IsOpen(), leftOpen);
        QVERIFY(rig.hints.isEmpty());
        QCOMPARE(int(rig.sim->FrameCount()), frames);
        QVERIFY2(rig.lastCycleMs < 2000, "a failing cycle must not hang");
    }

    // A cycle that left the port open holds it; the next cycle works on that port and closes it.
    void nextCycleWorksOnThePortLeftOpen() {
        CycleRig rig;
        rig.sim->SetMode(Mode::Silent);
        QCOMPARE(rig.Cycle(), QString());
        QVERIFY(rig.port.IsOpen());

        rig.sim->SetMode(Mode::Normal);
        rig.sim->SetCpm(31);
        QCOMPARE(rig.Cycle(), QStringLiteral("31"));
        QCOMPARE(rig.log, QStringList({kReading, QStringLiteral("[INFO] Info collected. CPM:31")}));
        QCOMPARE(CPM, 31);
        QVERIFY(!rig.port.IsOpen());
    }

    // After the device went away the port stays open on it; every later cycle fails at init
    // without hanging, until another port is chosen.
    // Unplugged mid-cycle and plugged in again under the same name: the next cycle reads it
    // without a restart or another pick of the port.
    void cycleAfterTheDeviceCameBack() {
        QTemporaryDir dir;
        const QString node = dir.filePath(QStringLiteral("ttyRADEX"));
        CycleRig rig;
        QVERIFY(QFile::link(QString::fromStdString(rig.sim->SlavePath()), node));
        rig.port.SetPortName(node.toStdString());
        rig.sim->VanishAfter(5);
        QCOMPARE(rig.Cycle(), QString());
        QCOMPARE(rig.log, QStringList({kReading, kAtGetdata}));
        QVERIFY(!rig.port.IsOpen());

        QCOMPARE(rig.Cycle(), QString()); // still unplugged: fails at once at init
        QCOMPARE(rig.log, QStringList({kReading, kAtInit}));
        QVERIFY(rig.lastCycleMs < 100);

        auto device = std::make_unique<radexsim::Simulator>();
        device->SetCpm(12);
        QVERIFY(QFile::remove(node));
        QVERIFY(QFile::link(QString::fromStdString(device->SlavePath()), node));
        QCOMPARE(rig.Cycle(), QStringLiteral("12"));
        QCOMPARE(device->FrameCount(), std::size_t(6));
    }
};

QTEST_GUILESS_MAIN(TestReadingCycleFailures)
#include "tst_readingcycle_failures.moc"
