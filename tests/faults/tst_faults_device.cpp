// Device faults the reading-cycle tests leave out: misbehaving answers, a device that goes and
// comes back under the same name, a port another program holds, and a machine without serial ports.
// Each: no crash, no hang beyond the cycle's own pauses, CPM kept where the cycle failed, and the
// cycle's log lines.
#include "device/radexframes.h"
#include "tests/device/cyclerig.h"
#include "tests/settings/ordinaryuser.h"
#include "tests/support/programtexts.h"
#include "tests/ui/uifixture.h"
#include "ui/portcheck.h"

#include "platform/desktop/trayicon.h"
#include "ui/logview/logview.h"
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using radexsim::Mode;

namespace {
constexpr Count kEarlierCpm = 7;
// The fixed pauses are 1100 ms; six writes and the opens add a little.
constexpr qint64 kCycleBoundMs = 1600;
// A line that sends bytes but no answer is read on for 500 ms more before the cycle gives up.
constexpr qint64 kJunkLineBoundMs = kCycleBoundMs + 500;

// The device's line under a name that stays when the device comes back, as a udev link does.
struct StableName {
    QTemporaryDir dir;
    QString link() const { return dir.filePath(QStringLiteral("ttyRADEX")); }
    // Unplugged: the link goes with the device, so nothing opens a terminal that another
    // program got under the old number in the meantime.
    bool remove() const { return QFile::remove(link()); }
    bool pointAt(const std::string& target) const {
        const QString fresh = dir.filePath(QStringLiteral("ttyRADEX.new"));
        QFile::remove(fresh);
        return ::symlink(target.c_str(), QFile::encodeName(fresh).constData()) == 0 &&
               ::rename(QFile::encodeName(fresh).constData(),
                        QFile::encodeName(link()).constData()) == 0;
    }
};

// Another program that holds the port open for itself (TIOCEXCL) as an ordinary user.
class OtherProgramHolding {
public:
    explicit OtherProgramHolding(const std::string& path) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        const passwd* nobody = getpwnam("nobody");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            if (geteuid() == 0 &&
                (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
                _exit(3);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char state = fd >= 0 && ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &state, 1);
            char c;
            (void)!read(release[0], &c, 1); // until the test lets go
            ioctl(fd, TIOCNXCL);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char state = 'n';
        held_ = read(ready[0], &state, 1) == 1 && state == 'y';
        close(ready[0]);
    }
    ~OtherProgramHolding() { letGo(); }
    bool held() const { return held_; }
    void letGo() {
        if (release_ >= 0)
            close(std::exchange(release_, -1));
        if (pid_ > 0) {
            int status = 0;
            waitpid(std::exchange(pid_, -1), &status, 0);
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// One cycle as an ordinary user (root opens a port held exclusively all the same):
// "<text>\n<CPM>\n<open>\n<log line>...".
QStringList cycleAsOrdinaryUser(CycleRig& rig) {
    const ChildOutcome outcome = runAsOrdinaryUser([&rig] {
        if (geteuid() == 0)
            return QStringLiteral("still root");
        const QString text = rig.cycle();
        return QStringList({text, QString::number(rig.radex.lastCount()),
                            rig.port.isOpen() ? "open" : "closed"})
                   .join('\n') +
               '\n' + rig.log.join('\n');
    });
    if (!outcome.exited)
        return {QStringLiteral("the child did not finish")};
    return outcome.report.split('\n');
}

enum class Answering {
    CountAnswerEmpty,  // the wake-up is answered, the count request gets nothing
    EveryAnswerLate,   // every answer comes 400 ms after its request
    CountAnswerLong,   // 100 bytes in answer to the count request
    GarbageEverywhere, // noise in answer to every request
    CountAnswerIsNoise,
};

enum class Vanish { InWakeUp, BetweenExchanges, InReading, WhileHeldOpen };

} // namespace

Q_DECLARE_METATYPE(Answering)
Q_DECLARE_METATYPE(Vanish)

class TestDeviceFaults : public QObject {
    Q_OBJECT
private slots:

    // Answers that hold the device's own count answer give its count; anything else fails.
    void answers_data() {
        QTest::addColumn<Answering>("answering");
        QTest::addColumn<QString>("error"); // empty: the count is read
        QTest::newRow("count request answered with 0 bytes")
            << Answering::CountAnswerEmpty << texts::kAtGetdata;
        // The start request's answer is there at the read; the count's follows and is waited for.
        QTest::newRow("every answer after the 250 ms") << Answering::EveryAnswerLate << QString();
        QTest::newRow("more than 64 bytes to the count request")
            << Answering::CountAnswerLong << QString();
        QTest::newRow("garbage in answer to everything")
            << Answering::GarbageEverywhere << texts::kMismatch;
        QTest::newRow("garbage in answer to the count request")
            << Answering::CountAnswerIsNoise << texts::kMismatch;
    }
    void answers() {
        QFETCH(Answering, answering);
        QFETCH(QString, error);
        CycleRig rig;
        rig.sim->setCpm(25);
        rig.radex.setLastCount(kEarlierCpm);
        switch (answering) {
        case Answering::CountAnswerEmpty:
            rig.sim->setFrameRule(6, Mode::Short, 0);
            break;
        case Answering::EveryAnswerLate:
            rig.sim->setMode(Mode::Late, 400);
            break;
        case Answering::CountAnswerLong:
            rig.sim->setFrameRule(6, Mode::Long, 100);
            break;
        case Answering::GarbageEverywhere:
            rig.sim->setMode(Mode::Garbage);
            break;
        case Answering::CountAnswerIsNoise:
            rig.sim->setFrameRule(6, Mode::Garbage);
            break;
        }

        const QString text = rig.cycle();
        // Where only the count's answer is hostile, the identity's answer before it is heard.
        const QStringList identity = answering == Answering::CountAnswerEmpty ||
                                             answering == Answering::CountAnswerLong ||
                                             answering == Answering::CountAnswerIsNoise
                                         ? QStringList{texts::kSimIdentity}
                                         : QStringList{};
        QVERIFY2(rig.lastCycleMs < (error == texts::kMismatch ? kJunkLineBoundMs : kCycleBoundMs),
                 QByteArray::number(rig.lastCycleMs));
        QCOMPARE(rig.sim->frameCount(), std::size_t(6));
        if (error == texts::kAtGetdata) {
            QCOMPARE(text, QString());
            QCOMPARE(rig.log,
                     QStringList{texts::kReading} + identity + QStringList{texts::kAtGetdata});
            QCOMPARE(rig.radex.lastCount(), kEarlierCpm);
            QVERIFY(rig.port.isOpen());
            return;
        }
        if (error == texts::kMismatch) {
            QCOMPARE(text, QString());
            QCOMPARE(rig.log,
                     QStringList{texts::kReading} + identity + QStringList{texts::kMismatch});
            QCOMPARE(rig.radex.lastCount(), kEarlierCpm);
        } else {
            QCOMPARE(text, QStringLiteral("25"));
            QCOMPARE(rig.log, QStringList{texts::kReading} + identity +
                                  QStringList{texts::kCollected + "25"});
            QCOMPARE(rig.radex.lastCount(), 25);
        }
        QVERIFY(!rig.port.isOpen());

        // Bytes left on the line (beyond 64, or late answers) are gone with the close: the next
        // cycle on a sound device reads its own count.
        rig.sim->setMode(Mode::Normal);
        rig.sim->clearRecords();
        rig.sim->setCpm(31);
        QCOMPARE(rig.cycle(), QStringLiteral("31"));
        QCOMPARE(rig.radex.lastCount(), 31);
        QCOMPARE(rig.framesSent(), cycleFrames());
    }

    // Unplugged and plugged in again under the same name: the next cycle reads the device
    // again, without the program being restarted or the port changed.
    void comesBackUnderTheSameName_data() {
        QTest::addColumn<Vanish>("when");
        QTest::addColumn<QString>("error");
        QTest::newRow("gone in the wake-up exchange") << Vanish::InWakeUp << texts::kAtInit;
        QTest::newRow("gone between the exchanges")
            << Vanish::BetweenExchanges << texts::kAtGetdata;
        QTest::newRow("gone in the reading exchange") << Vanish::InReading << texts::kAtGetdata;
        // A silent device's cycle leaves the port open; it is unplugged and back before the
        // next cycle.
        QTest::newRow("gone and back while a failed cycle held the port open")
            << Vanish::WhileHeldOpen << texts::kAtGetdata;
    }
    void comesBackUnderTheSameName() {
        QFETCH(Vanish, when);
        QFETCH(QString, error);
        StableName name;
        CycleRig rig;
        QVERIFY(name.pointAt(rig.sim->slavePath()));
        rig.port.setPortName(name.link().toStdString());
        rig.radex.setLastCount(kEarlierCpm);
        switch (when) {
        case Vanish::InWakeUp:
            rig.sim->vanishAfter(2);
            break;
        case Vanish::BetweenExchanges:
            rig.sim->vanishAfter(4, 150);
            break;
        case Vanish::InReading:
            rig.sim->vanishAfter(6);
            break;
        case Vanish::WhileHeldOpen:
            rig.sim->setMode(Mode::Silent);
            break;
        }
        QCOMPARE(rig.cycle(), QString());
        QCOMPARE(rig.log, when == Vanish::InReading
                              ? QStringList({texts::kReading, texts::kSimIdentity, error})
                              : QStringList({texts::kReading, error}));
        QCOMPARE(rig.radex.lastCount(), kEarlierCpm);
        if (when == Vanish::WhileHeldOpen) {
            // Unplugged and plugged in again between two cycles: the very next one reads it.
            QVERIFY(rig.port.isOpen());
            rig.sim.reset(); // the line hangs up and its name goes
            QVERIFY(name.remove());
        } else {
            // While it is away, cycles fail at once at init.
            QVERIFY(name.remove());
            QCOMPARE(rig.cycle(), QString());
            QCOMPARE(rig.log, QStringList({texts::kReading, texts::kAtInit}));
            QVERIFY2(rig.lastCycleMs < 300, QByteArray::number(rig.lastCycleMs));
        }

        auto back = std::make_unique<radexsim::Simulator>();
        back->setCpm(44);
        QVERIFY(name.pointAt(back->slavePath()));
        QCOMPARE(rig.cycle(), QStringLiteral("44"));
        // Back after it was missing: its identity is asked again.
        QCOMPARE(rig.log,
                 QStringList({texts::kReading, texts::kSimIdentity, texts::kCollected + "44"}));
        QCOMPARE(rig.radex.lastCount(), 44);
        QVERIFY(!rig.port.isOpen());
        QList<QByteArray> frames;
        for (const auto& f : back->frames())
            frames << asHex(f.bytes);
        QCOMPARE(frames, cycleFrames());
        rig.sim = std::move(back);
    }

    // Another program holds the port for itself: the wake-up cannot open it. Once it lets go,
    // the next cycle works. Root opens a held port all the same, so the cycle runs as `nobody`.
    void portHeldByAnotherProgram() {
        if (geteuid() == 0 && !getpwnam("nobody"))
            QSKIP("no ordinary user to run as");
        CycleRig rig;
        rig.sim->setCpm(25);
        QCOMPARE(chmod(rig.sim->slavePath().c_str(), 0666), 0);
        rig.radex.setLastCount(kEarlierCpm);
        {
            OtherProgramHolding other(rig.sim->slavePath());
            QVERIFY(other.held());
            QElapsedTimer clock;
            clock.start();
            const QStringList report = cycleAsOrdinaryUser(rig);
            QCOMPARE(report, QStringList({"", QString::number(kEarlierCpm), "closed",
                                          texts::kReading, texts::kAtInit}));
            QVERIFY(clock.elapsed() < kCycleBoundMs);
            QCOMPARE(rig.sim->frameCount(), std::size_t(0));
        }
        const QStringList report = cycleAsOrdinaryUser(rig);
        QCOMPARE(report, QStringList({"25", "25", "closed", texts::kReading, texts::kSimIdentity,
                                      texts::kCollected + "25"}));
        QCOMPARE(rig.sim->frameCount(), std::size_t(6));
    }

    // No serial port on the machine: nothing to select, and "Check connection" reports the
    // failure in its box after the cycle logged it at init; the count panel and CPM stay.
    void noSerialPortsAtAll() {
        SettingsFolder folder;
        folder.put("[MAIN]\nPORT=COM1\nuser=alice\n");
        BoxRecorder boxes;
        auto form = makeWindow(folder, {});
        form->radex->setLastCount(kEarlierCpm);
        QCOMPARE(form->portCombo->count(), 0);
        QCOMPARE(form->radex->portName(), QString());
        form->logView->clear();

        QElapsedTimer clock;
        clock.start();
        form->checkPortButton->click();
        QVERIFY(clock.elapsed() < 300); // fails at the first open, before any pause
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].kind, BoxKind::Error);
        QCOMPARE(boxes.boxes[0].text, portCheckFailureText());
        QStringList messages;
        for (const QString& line : form->logView->toPlainText().split('\n'))
            messages << line.section(QStringLiteral(" | "), 1);
        QCOMPARE(messages, QStringList({texts::kReading, texts::kAtInit}));
        QCOMPARE(form->radex->lastCount(), kEarlierCpm);
        QCOMPARE(form->countPanel->text(), QStringLiteral("N/A"));
        QCOMPARE(form->trayIcon->hint(), QString());
        QVERIFY(!form->radex->serialPort().isOpen());
    }
};

QTEST_MAIN(TestDeviceFaults)
#include "tst_faults_device.moc"
