// The simulator command offers its port to the program's port list for as long as it runs:
// the real radex-sim on a real pseudo-terminal, the real list, the real window.
#include "device/radex.h"
#include "platform/serial/serialport.h"
#include "platform/serial/standinport.h"
#include "tests/support/ordinaryuser.h"
#include "tests/ui/uifixture.h"
#include "tools/radexsim/radexsim.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using radexsim::Bytes;

namespace {

const Bytes kCountRequest = {0x7B, 0xFF, 0x20, 0x00, 0x06, 0x00, 0x06, 0x00, 0x00,
                             0x00, 0x58, 0x00, 0x00, 0x08, 0x0C, 0x00, 0xF3, 0xF7};

bool listed(const std::string& path) {
    const auto names = platform::listPortNames();
    return std::find(names.begin(), names.end(), path) != names.end();
}

// A runtime folder of the test's own, as a desktop session gives each user.
struct RuntimeFolder {
    QTemporaryDir dir;
    RuntimeFolder() {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    }
    ~RuntimeFolder() { qunsetenv("XDG_RUNTIME_DIR"); }
};

// radex-sim as a person starts it; offered() is the port it says it is offered as.
struct SimCommand {
    QProcess process;
    QString offered;
    QString said;

    explicit SimCommand(QStringList args) {
        process.start(QStringLiteral(RADEX_SIM), args);
        if (!process.waitForStarted())
            return;
        const QRegularExpression line(QStringLiteral("Offered to the program as (\\S+)"));
        for (int i = 0; i < 50 && offered.isEmpty() && process.state() == QProcess::Running; ++i) {
            process.waitForReadyRead(100);
            said += QString::fromLocal8Bit(process.readAllStandardOutput());
            said += QString::fromLocal8Bit(process.readAllStandardError());
            const auto match = line.match(said);
            if (match.hasMatch())
                offered = match.captured(1);
        }
    }
    ~SimCommand() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(3000);
        }
    }
    std::string path() const { return offered.toStdString(); }
};

} // namespace

class TestStandInPorts : public QObject {
    Q_OBJECT
private slots:

    // Offered while it runs, under the path it prints, and that port reaches it; gone when it
    // stops.
    void simulatorIsOfferedWhileItRuns() {
        RuntimeFolder runtime;
        auto sim = std::make_unique<SimCommand>(QStringList{"--cpm", "42"});
        QCOMPARE(sim->offered,
                 QString::fromStdString(platform::standInPortFolder() + "/radex-sim"));
        QVERIFY(sim->offered.startsWith(runtime.dir.path()));
        QVERIFY(listed(sim->path()));

        platform::SerialPort port;
        port.setPortName(sim->path());
        port.open();
        port.write(kCountRequest.data(), kCountRequest.size());
        Bytes answer;
        QTRY_COMPARE((
                         [&] {
                             const Bytes more = port.read(64);
                             answer.insert(answer.end(), more.begin(), more.end());
                         }(),
                         answer.size()),
                     std::size_t(34));
        QCOMPARE(answer, radexsim::Simulator::answerTo(kCountRequest, 42));
        port.close();

        const std::string path = sim->path();
        sim.reset(); // Ctrl-C or a stop
        QVERIFY(!listed(path));
        QVERIFY(!QFileInfo(QString::fromStdString(path)).isSymLink());
    }

    // A simulator killed outright leaves its link behind; the terminal it names may belong to
    // someone else by now, so it is not offered. The next simulator of that name takes over.
    void killedSimulatorIsNotOffered() {
        RuntimeFolder runtime;
        SimCommand killed({});
        QVERIFY(listed(killed.path()));
        killed.process.kill();
        QVERIFY(killed.process.waitForFinished(3000));
        QVERIFY(QFileInfo(killed.offered).isSymLink());
        QVERIFY(!listed(killed.path()));

        // A new terminal gets the lowest free number, very likely the one the link names.
        const QString target = QFileInfo(killed.offered).symLinkTarget();
        std::vector<std::pair<int, int>> terminals;
        bool taken = false;
        for (int i = 0; i < 16 && !taken; ++i) {
            int master = -1, slave = -1;
            if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
                break;
            terminals.emplace_back(master, slave);
            taken = QString::fromLocal8Bit(ptsname(master)) == target;
        }
        if (taken) // the link leads to a live terminal that is not the simulator's
            QVERIFY(!listed(killed.path()));
        for (auto [master, slave] : terminals) {
            ::close(slave);
            ::close(master);
        }
        if (!taken)
            qWarning("the killed simulator's terminal number went to another program");

        SimCommand next({});
        QCOMPARE(next.offered, killed.offered);
        QVERIFY(listed(next.path()));
    }

    // A name belongs to the simulator that runs under it; another name is another port.
    void namesBelongToTheirRunningSimulator() {
        RuntimeFolder runtime;
        SimCommand first({});
        QVERIFY(listed(first.path()));
        SimCommand same({});
        QVERIFY(same.offered.isEmpty());
        QVERIFY2(same.said.contains("already offered"), qPrintable(same.said));
        QVERIFY(listed(first.path())); // the second one took nothing away
        SimCommand other({"--name", "bench"});
        QVERIFY(listed(first.path()));
        QVERIFY(listed(other.path()));
        QVERIFY(other.offered.endsWith("/bench"));
    }

    // Only a link of this user's, in folders no one else can write to, to a terminal, with its
    // simulator's lock held, is offered.
    void onlyASafeLinkIsOffered_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("offered");
        QTest::newRow("as the simulator left it") << "" << true;
        QTest::newRow("ports folder others can write to") << "folder 0777" << false;
        QTest::newRow("its parent others can write to") << "parent 0777" << false;
        QTest::newRow("link to a plain file") << "link to file" << false;
        QTest::newRow("plain file instead of a link") << "file for link" << false;
        QTest::newRow("lock file removed") << "no lock" << false;
        QTest::newRow("link made by another user") << "link owner" << false;
    }
    void onlyASafeLinkIsOffered() {
        QFETCH(QString, change);
        QFETCH(bool, offered);
        RuntimeFolder runtime;
        SimCommand sim({});
        QVERIFY(listed(sim.path()));
        const QByteArray link = QFile::encodeName(sim.offered);
        const QByteArray folder = QFile::encodeName(QFileInfo(sim.offered).path());
        const QByteArray plain = QFile::encodeName(runtime.dir.filePath("plain"));
        QFile(QString::fromLocal8Bit(plain)).open(QIODevice::WriteOnly);
        if (change == "folder 0777") {
            QVERIFY(::chmod(folder.constData(), 0777) == 0);
        } else if (change == "parent 0777") {
            QVERIFY(::chmod(QFileInfo(QString::fromLocal8Bit(folder)).path().toLocal8Bit(), 0777) ==
                    0);
        } else if (change == "link to file") {
            QVERIFY(::unlink(link.constData()) == 0);
            QVERIFY(::symlink(plain.constData(), link.constData()) == 0);
        } else if (change == "file for link") {
            QVERIFY(::unlink(link.constData()) == 0);
            QVERIFY(::rename(plain.constData(), link.constData()) == 0);
        } else if (change == "no lock") {
            QVERIFY(::unlink(link + ".lock") == 0);
        } else if (change == "link owner") {
            const std::optional<OrdinaryUser> nobody = ordinaryUser();
            if (geteuid() != 0 || !nobody)
                QSKIP("needs root and the user nobody to give the link away");
            QVERIFY(::lchown(link.constData(), nobody->uid, nobody->gid) == 0);
        }
        QCOMPARE(listed(sim.path()), offered);
    }

    // The README's way: start the simulator, then the program; its port is in the Settings
    // tab's list, and "Check connection" reaches it.
    void settingsTabOffersTheSimulator() {
        RuntimeFolder runtime;
        SimCommand sim({"--cpm", "42"});
        QVERIFY(!sim.offered.isEmpty());
        SettingsFolder folder;
        BoxRecorder boxes;
        MainWindow::Options options;
        options.settingsPath = folder.path(); // the ports present are the real ones
        MainWindow form(options);
        findControl<platform::Timer>(form, "versionCheckTimer")->setEnabled(false);
        const int at = findControl<QComboBox>(form, "portCombo")->findText(sim.offered);
        QVERIFY2(at >= 0, qPrintable(sim.offered));
        findControl<QComboBox>(form, "portCombo")->setCurrentIndex(at);
        emit findControl<QComboBox>(form, "portCombo")->activated(at);
        QCOMPARE(folder.value("PORT"), std::optional<QByteArray>(sim.offered.toLocal8Bit()));
        findControl<QToolButton>(form, "checkPortButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 5000);
        QCOMPARE(boxes.boxes.at(0).text, QStringLiteral("The port is configured correctly."));
        QCOMPARE(findControl<Radex>(form, "radex")->lastCount(), 42);
    }
};

QTEST_MAIN(TestStandInPorts)
#include "tst_standinports.moc"
