// The requests between reading cycles on a real pseudo-terminal: the identity at connect and
// on demand, the settings written and read back, the dose reset, each against the simulator's
// hostile answers; and requests interleaved with cycles never shift a cycle's frames.
#include "device/radex.h"
#include "tests/device/cyclerig.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <thread>

using radexsim::Mode;

Q_DECLARE_METATYPE(radexsim::Mode)
Q_DECLARE_METATYPE(RequestStatus)

namespace {

const QString kSimIdentity = QStringLiteral("[INFO] Radex ONE 210415-0915-000042, firmware 1.9");

// The command words of the frames sent from the index on.
QList<int> commandsFrom(const radexsim::Simulator& sim, std::size_t from) {
    QList<int> out;
    const auto frames = sim.frames();
    for (std::size_t i = from; i < frames.size(); ++i)
        out << (frames[i].bytes[12] | frames[i].bytes[13] << 8);
    return out;
}

const QList<int> kWakeCommands = {0x0001, 0x0001, 0x0801, 0x0800};

void hostileRows() {
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<RequestStatus>("status");
    QTest::newRow("good") << Mode::Normal << RequestStatus::Done;
    QTest::newRow("wrong check word") << Mode::BadCheck << RequestStatus::BadFrame;
    QTest::newRow("another request's answer") << Mode::Foreign << RequestStatus::BadFrame;
    QTest::newRow("noise") << Mode::Garbage << RequestStatus::BadFrame;
    QTest::newRow("echo") << Mode::Echo << RequestStatus::BadFrame;
    QTest::newRow("silent") << Mode::Silent << RequestStatus::NoAnswer;
}

} // namespace

class TestDeviceRequests : public QObject {
    Q_OBJECT
private slots:

    // The first cycle reads the identity from its own 0x0001 answer: no frame added, one log
    // line; a device that answers it badly or not at all still gives its count.
    void identityAtConnect_data() { hostileRows(); }
    void identityAtConnect() {
        QFETCH(Mode, mode);
        QFETCH(RequestStatus, status);
        CycleRig rig;
        rig.sim->setCommandMode(radexsim::kIdentityCommand, mode);
        QSignalSpy identified(&rig.radex, &Radex::identified);
        QCOMPARE(rig.cycle(), QStringLiteral("25"));
        QCOMPARE(rig.framesSent(), cycleFrames());
        const bool known = status == RequestStatus::Done;
        QCOMPARE(rig.log.count(kSimIdentity), known ? 1 : 0);
        QCOMPARE(identified.size(), known ? 1 : 0);
        QCOMPARE(rig.radex.identity().has_value(), known);
        if (known)
            QCOMPARE(QString::fromStdString(rig.radex.identity()->serial),
                     QStringLiteral("210415-0915-000042"));

        // Asked once: the next cycle neither logs it again nor waits for it.
        rig.sim->setCommandMode(radexsim::kIdentityCommand, Mode::Normal);
        rig.sim->clearRecords();
        QCOMPARE(rig.cycle(), QStringLiteral("25"));
        QCOMPARE(rig.framesSent(), cycleFrames());
        QCOMPARE(rig.log.count(kSimIdentity), 0);
        QCOMPARE(identified.size(), known ? 1 : 0);
    }

    // Unplugged and another dosimeter plugged in under the same name: its own identity.
    void identityAgainAfterReplug() {
        QTemporaryDir dir;
        const QString node = dir.filePath(QStringLiteral("ttyRADEX"));
        CycleRig rig;
        QVERIFY(QFile::link(QString::fromStdString(rig.sim->slavePath()), node));
        rig.port.setPortName(node.toStdString());
        QCOMPARE(rig.cycle(), QStringLiteral("25"));
        QVERIFY(rig.log.contains(kSimIdentity));
        rig.sim->vanishAfter(int(rig.sim->frameCount()) + 5);
        QCOMPARE(rig.cycle(), QString());
        QCOMPARE(rig.cycle(), QString());

        radexsim::Simulator other;
        other.setIdentity("SN 0002", 2, 0);
        QVERIFY(QFile::remove(node));
        QVERIFY(QFile::link(QString::fromStdString(other.slavePath()), node));
        QCOMPARE(rig.cycle(), QStringLiteral("25"));
        QVERIFY(rig.log.contains(QStringLiteral("[INFO] Radex ONE SN 0002, firmware 2.0")));
        QCOMPARE(QString::fromStdString(rig.radex.identity()->serial), QStringLiteral("SN 0002"));
    }

    void requestIdentity_data() { hostileRows(); }
    void requestIdentity() {
        QFETCH(Mode, mode);
        QFETCH(RequestStatus, status);
        CycleRig rig;
        rig.sim->setIdentity("180620-0840-008344", 1, 8);
        rig.sim->setCommandMode(radexsim::kIdentityCommand, mode);
        const auto answer = rig.radex.requestIdentity();
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.value.has_value(), status == RequestStatus::Done);
        if (answer.value) {
            QCOMPARE(identityText(*answer.value),
                     QStringLiteral("Radex ONE 180620-0840-008344, firmware 1.8"));
            QCOMPARE(rig.radex.identity(), answer.value);
        }
        QCOMPARE(commandsFrom(*rig.sim, 0), kWakeCommands + QList<int>({0x0001}));
        QVERIFY(!rig.port.isOpen());
    }

    void settingsWrittenAndReadBack() {
        CycleRig rig;
        rig.sim->setSettings({0x02, 10});
        const auto before = rig.radex.readSettings();
        QCOMPARE(before.status, RequestStatus::Done);
        QCOMPARE(*before.value, (DeviceSettings{false, true, 10}));

        const DeviceSettings wanted{true, false, 45};
        rig.sim->clearRecords();
        const auto written = rig.radex.writeSettings(wanted);
        QCOMPARE(written.status, RequestStatus::Done);
        QCOMPARE(*written.value, wanted);
        QCOMPARE(rig.sim->settings(), (radexsim::DeviceSettings{0x01, 45}));
        const QList<int> writeThenRead = {0x0802, 0x0802, 0x0802, 0x0801};
        QCOMPARE(commandsFrom(*rig.sim, 0), kWakeCommands + writeThenRead);

        const auto after = rig.radex.readSettings();
        QCOMPARE(after.status, RequestStatus::Done);
        QCOMPARE(*after.value, wanted);
    }

    void settingsWriteFails_data() {
        QTest::addColumn<Mode>("writeMode");
        QTest::addColumn<Mode>("readMode");
        QTest::addColumn<bool>("ignored");
        QTest::addColumn<RequestStatus>("status");
        QTest::newRow("kept its own")
            << Mode::Normal << Mode::Normal << true << RequestStatus::Refused;
        QTest::newRow("write unanswered, taken")
            << Mode::Silent << Mode::Normal << false << RequestStatus::Done;
        QTest::newRow("read-back silent")
            << Mode::Normal << Mode::Silent << false << RequestStatus::NoAnswer;
        QTest::newRow("all silent")
            << Mode::Silent << Mode::Silent << false << RequestStatus::NoAnswer;
        QTest::newRow("read-back damaged")
            << Mode::Normal << Mode::BadCheck << false << RequestStatus::BadFrame;
        QTest::newRow("all foreign")
            << Mode::Foreign << Mode::Foreign << false << RequestStatus::BadFrame;
    }
    void settingsWriteFails() {
        QFETCH(Mode, writeMode);
        QFETCH(Mode, readMode);
        QFETCH(bool, ignored);
        QFETCH(RequestStatus, status);
        CycleRig rig;
        rig.sim->setSettings({0x03, 30});
        rig.sim->ignoreWrites(ignored);
        rig.sim->setCommandMode(radexsim::kWriteSettingsCommand, writeMode);
        rig.sim->setCommandMode(radexsim::kReadSettingsCommand, readMode);
        const auto written = rig.radex.writeSettings({false, false, 200});
        QCOMPARE(written.status, status);
        if (status == RequestStatus::Refused)
            QCOMPARE(*written.value, (DeviceSettings{true, true, 30}));
    }

    void invalidSettingsAreNotSent() {
        CycleRig rig;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, rig.radex.writeSettings({true, true, 0}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 rig.radex.writeSettings({true, true, 1001}));
        QCOMPARE(rig.sim->frameCount(), std::size_t(0));
    }

    void resetDose_data() { hostileRows(); }
    void resetDose() {
        QFETCH(Mode, mode);
        QFETCH(RequestStatus, status);
        CycleRig rig;
        rig.sim->setDose(57, 123456);
        rig.sim->setCommandMode(radexsim::kResetDoseCommand, mode);
        const RequestResult result = rig.radex.resetDose();
        QCOMPARE(result.status, status);
        QCOMPARE(rig.log.contains(QStringLiteral("[INFO] The dosimeter's accumulated dose was "
                                                 "reset.")),
                 status == RequestStatus::Done);
        // The simulator reset it whenever the request arrived; the program tells only an
        // acknowledged reset.
        QCOMPARE(rig.sim->doseResets(), 1);
        rig.log.clear();
        const ReadingOutcome reading = rig.radex.read();
        QVERIFY(reading.made);
        QVERIFY(reading.made->doseCentiMicroSv);
        QVERIFY2(*reading.made->doseCentiMicroSv < 10,
                 QByteArray::number(*reading.made->doseCentiMicroSv));
    }

    // Requests between cycles at a short period, some answered badly or late: every cycle's
    // six frames come in one run and give their reading.
    void requestsInterleavedWithCycles() {
        setCyclePause([](std::chrono::milliseconds ms) {
            std::this_thread::sleep_for(std::min(ms, std::chrono::milliseconds(30)));
        });
        CycleRig rig;
        rig.sim->setCommandMode(radexsim::kReadSettingsCommand, Mode::BadCheck);
        rig.sim->setCommandMode(radexsim::kResetDoseCommand, Mode::Late, 400);
        rig.sim->setCommandMode(radexsim::kWriteSettingsCommand, Mode::Silent);
        const std::vector<std::function<void()>> requests = {
            [&] { rig.radex.requestIdentity(); },
            [&] { rig.radex.readSettings(); },
            [&] {
                rig.radex.writeSettings({true, false, 77});
            },
            [&] { rig.radex.resetDose(); },
        };
        struct Cycle {
            std::size_t from, to;
            bool reading;
        };
        std::vector<Cycle> cycles;
        int asked = 0;
        QTimer cycleTimer, requestTimer;
        QObject::connect(&cycleTimer, &QTimer::timeout, [&] {
            const std::size_t from = rig.sim->frameCount();
            const bool made = rig.radex.read().made.has_value();
            cycles.push_back({from, rig.sim->frameCount(), made});
        });
        QObject::connect(&requestTimer, &QTimer::timeout,
                         [&] { requests[std::size_t(asked++) % requests.size()](); });
        cycleTimer.start(20);
        requestTimer.start(7);
        QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= 8 && asked >= 8, 60000);
        cycleTimer.stop();
        requestTimer.stop();
        setCyclePause({});

        const auto frames = rig.sim->frames();
        for (const Cycle& c : cycles) {
            QVERIFY(c.reading);
            QList<QByteArray> run;
            for (std::size_t i = c.from; i < c.to; ++i)
                run << asHex(frames[i].bytes);
            QCOMPARE(run, cycleFrames());
        }
        QVERIFY(rig.sim->doseResets() >= 2);
    }
};

QTEST_GUILESS_MAIN(TestDeviceRequests)
#include "tst_devicerequests.moc"
