// The port's lock file in the real /run/lock, on real pseudo-terminals, against other processes.
#include "common/addlog.h"
#include "platform/serial/portlock_posix.h"
#include "platform/serial/serialport.h"
#include "tests/support/ordinaryuser.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <pty.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::PortInUse;
using platform::PortLock;
using platform::SerialPort;

namespace {

// A pseudo-terminal whose device node lives as long as this does.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        char name[64];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
    }
    ~Pty() {
        ::close(slave);
        ::close(master);
    }
    std::string lockPath() const { return PortLock::lockFolder() + "/" + PortLock::lockName(path); }
};

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string("(none)");
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

std::string lockText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", int(pid));
    return text;
}

// A process that opens the port and keeps it until told to end.
struct OtherHolder {
    pid_t pid = -1;
    int go[2] = {-1, -1};
    explicit OtherHolder(const std::string& path) {
        int ready[2];
        if (::pipe(go) != 0 || ::pipe(ready) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            ::close(go[1]);
            {
                char byte = 0;
                SerialPort port;
                try {
                    port.setPortName(path);
                    port.open();
                    byte = 1;
                } catch (...) {
                }
                [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
                n = ::read(go[0], &byte, 1); // until the test closes its end
            }                                // the port lets go of its lock
            _exit(0);
        }
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1 || byte != 1)
            pid = -1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~OtherHolder() {
        ::close(go[1]);
        ::close(go[0]);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

pid_t deadPid() {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// Starts `count` processes at once (they wait on one pipe until all are there); each runs
// `attempt`, reports 'H' when it holds the port and 'B' when refused, and keeps what it holds
// until all have reported, then runs `release`. Returns the reports.
std::string startAtOnce(int count, const std::function<bool()>& attempt,
                        const std::function<void()>& release) {
    int gate[2], report[2], done[2];
    if (::pipe(gate) != 0 || ::pipe(report) != 0 || ::pipe(done) != 0)
        return "no pipes";
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(gate[1]);
            ::close(report[0]);
            ::close(done[1]);
            char byte = 0;
            [[maybe_unused]] ssize_t n = ::read(gate[0], &byte, 1); // until the gate opens
            byte = attempt() ? 'H' : 'B';
            n = ::write(report[1], &byte, 1);
            n = ::read(done[0], &byte, 1); // held until the parent has counted
            release();
            _exit(0);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(report[1]);
    ::close(done[0]);
    ::close(gate[1]); // all start now
    std::string reports;
    char byte = 0;
    while (int(reports.size()) < count && ::read(report[0], &byte, 1) == 1)
        reports += byte;
    ::close(done[1]);
    ::close(report[0]);
    for (const pid_t pid : children)
        waitpid(pid, nullptr, 0);
    return reports;
}

// Runs `body` in a child process with a mount namespace of its own, where /run/lock is what
// `options` make of a fresh tmpfs; returns what the child wrote to the pipe it is given.
std::string inPrivateLockFolder(const char* options, const std::function<std::string()>& body) {
    int report[2];
    if (::pipe(report) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(report[0]);
        std::string what;
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run/lock", "tmpfs", 0, options) != 0)
            what = "no namespace";
        else
            what = body();
        [[maybe_unused]] const ssize_t n = ::write(report[1], what.data(), what.size());
        _exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    ::close(report[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

} // namespace

class TestPortLock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (PortLock::lockFolder().empty())
            QSKIP("neither /run/lock nor /var/lock can be written here");
    }

    void lockNameIsTheDevicesWhateverLinkLedThere() {
        Pty pty;
        QVERIFY(!pty.path.empty());
        const std::string number = pty.path.substr(pty.path.rfind('/') + 1);
        QCOMPARE(PortLock::lockName(pty.path), "LCK..pts_" + number);
        QTemporaryDir dir;
        const std::string link = dir.filePath(QStringLiteral("radex")).toStdString();
        QCOMPARE(::symlink(pty.path.c_str(), link.c_str()), 0);
        QCOMPARE(PortLock::lockName(link), "LCK..pts_" + number);
        QCOMPARE(PortLock::lockName("/dev/ttyUSB7"), std::string("LCK..ttyUSB7"));
    }

    // Held over the close a reading cycle makes between its opens; gone with the name or the port.
    void heldFromTheFirstOpenUntilThePortLetsGo() {
        Pty pty, other;
        {
            SerialPort port;
            port.setPortName(pty.path);
            port.open();
            QCOMPARE(fileText(pty.lockPath()), lockText(getpid()));
            port.close();
            QCOMPARE(fileText(pty.lockPath()), lockText(getpid()));
            port.open();
            port.setPortName(other.path);
            QCOMPARE(fileText(pty.lockPath()), std::string("(none)"));
            QCOMPARE(fileText(other.lockPath()), lockText(getpid()));
        }
        QCOMPARE(fileText(other.lockPath()), std::string("(none)"));
    }

    void portsOfOneProcessShareTheLock() {
        Pty pty;
        auto first = std::make_unique<SerialPort>();
        SerialPort second;
        first->setPortName(pty.path);
        second.setPortName(pty.path);
        first->open();
        first->close();
        second.open();
        first.reset();
        QCOMPARE(fileText(pty.lockPath()), lockText(getpid()));
        second.close();
        second.setPortName("");
        QCOMPARE(fileText(pty.lockPath()), std::string("(none)"));
    }

    void anotherProgramsPortIsRefusedWithItsName() {
        Pty pty;
        OtherHolder other(pty.path);
        QVERIFY(other.pid > 0);
        SerialPort port;
        port.setPortName(pty.path);
        try {
            port.open();
            QFAIL("opened a port another process holds");
        } catch (const PortInUse& busy) {
            QCOMPARE(std::string(busy.what()),
                     "in use by tst_portlock (PID " + std::to_string(other.pid) + ")");
        }
        QVERIFY(!port.isOpen());
        QCOMPARE(fileText(pty.lockPath()), lockText(other.pid));
    }

    void leftLocks_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("taken");
        const QString parent = QString::fromStdString(lockText(getppid()));
        QTest::newRow("of a process that is gone")
            << QString::fromStdString(lockText(deadPid())) << 0 << true;
        QTest::newRow("not a process number") << QStringLiteral("junk\n") << 0 << true;
        // A terminal number used again: the lock was for the one before.
        QTest::newRow("of a live process, older than the device") << parent << 3600 << true;
        QTest::newRow("of a live process, newer than the device") << parent << 0 << false;
    }
    void leftLocks() {
        QFETCH(QString, content);
        QFETCH(int, ageSeconds);
        QFETCH(bool, taken);
        Pty pty;
        writeFile(pty.lockPath(), content.toStdString());
        if (ageSeconds) {
            timespec times[2];
            clock_gettime(CLOCK_REALTIME, &times[0]);
            times[0].tv_sec -= ageSeconds;
            times[1] = times[0];
            QCOMPARE(utimensat(AT_FDCWD, pty.lockPath().c_str(), times, 0), 0);
        }
        SerialPort port;
        port.setPortName(pty.path);
        if (taken) {
            port.open();
            QCOMPARE(fileText(pty.lockPath()), lockText(getpid()));
        } else {
            QVERIFY_THROWS_EXCEPTION(PortInUse, port.open());
            QCOMPARE(fileText(pty.lockPath()), content.toStdString());
            ::unlink(pty.lockPath().c_str());
        }
    }

    // Another user's lock left behind cannot be removed in the sticky folder: the message names
    // the file to remove instead of a holder that is gone.
    void anotherUsersLeftLockIsNamed() {
        if (geteuid() != 0)
            QSKIP("needs root to act as another user");
        Pty pty;
        QCOMPARE(::chmod(pty.path.c_str(), 0666), 0);
        writeFile(pty.lockPath(), lockText(deadPid()));
        int report[2];
        QCOMPARE(::pipe(report), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            std::string what = "opened";
            if (!becomeOrdinaryUser())
                what = "no user";
            else
                try {
                    SerialPort port;
                    port.setPortName(pty.path);
                    port.open();
                } catch (const PortInUse& busy) {
                    what = busy.what();
                } catch (const std::exception& other) {
                    what = std::string("other: ") + other.what();
                }
            [[maybe_unused]] const ssize_t n = ::write(report[1], what.data(), what.size());
            _exit(0);
        }
        ::close(report[1]);
        char text[512] = {};
        const ssize_t n = ::read(report[0], text, sizeof text - 1);
        ::close(report[0]);
        waitpid(pid, nullptr, 0);
        QVERIFY(n > 0);
        QCOMPARE(std::string(text),
                 "locked by a program that ended (remove " + pty.lockPath() + ")");
        ::unlink(pty.lockPath().c_str());
    }

    // Starts that race over one port: exactly one holds it, whether a stale lock must be removed
    // first or none is there, through the lock alone or through the port's open.
    void racingStartsHoldItOnce_data() {
        QTest::addColumn<bool>("throughPort");
        QTest::addColumn<bool>("staleLock");
        QTest::newRow("the lock, over a stale one") << false << true;
        QTest::newRow("the port, over a stale lock") << true << true;
        QTest::newRow("the port, no lock there") << true << false;
    }
    void racingStartsHoldItOnce() {
        QFETCH(bool, throughPort);
        QFETCH(bool, staleLock);
        Pty pty;
        const pid_t dead = deadPid();
        for (int round = 0; round < 60; ++round) {
            ::unlink(pty.lockPath().c_str());
            if (staleLock)
                writeFile(pty.lockPath(), lockText(dead));
            std::unique_ptr<PortLock> lock;
            std::unique_ptr<SerialPort> port;
            const std::string reports = startAtOnce(
                8,
                [&] {
                    try {
                        if (!throughPort) {
                            lock = std::make_unique<PortLock>();
                            lock->take(pty.path);
                            return true;
                        }
                        port = std::make_unique<SerialPort>();
                        port->setPortName(pty.path);
                        port->open();
                        return true;
                    } catch (const PortInUse&) {
                        return false;
                    }
                },
                [&] {
                    lock.reset();
                    port.reset();
                });
            QCOMPARE(std::count(reports.begin(), reports.end(), 'H'), 1);
            QCOMPARE(std::count(reports.begin(), reports.end(), 'B'), 7);
            QCOMPARE(fileText(pty.lockPath()), std::string("(none)"));
        }
    }

    // Something other than a lock file at the lock's path: the message names the path.
    void aFolderAtTheLockPathIsNamed() {
        Pty pty;
        ::unlink(pty.lockPath().c_str());
        QCOMPARE(::mkdir(pty.lockPath().c_str(), 0755), 0);
        // Gone again whatever the outcome: the folder is the machine's own /run/lock.
        const std::unique_ptr<const std::string, void (*)(const std::string*)> removed(
            new std::string(pty.lockPath()), [](const std::string* dir) {
                ::rmdir(dir->c_str());
                delete dir;
            });
        try {
            SerialPort port;
            port.setPortName(pty.path);
            port.open();
            QFAIL("opened with a folder at the lock's path");
        } catch (const PortInUse& busy) {
            QVERIFY2(std::string(busy.what()).find(pty.lockPath()) != std::string::npos,
                     busy.what());
        }
    }

    // A lock folder that takes no new file, or none that can be written: the port is opened
    // without its lock, and that is said once in the log.
    void noLockPossibleIsSaidOnce_data() {
        QTest::addColumn<QString>("options"); // of the tmpfs at /run/lock
        QTest::newRow("no room for a file") << "mode=1777,nr_inodes=1";
        QTest::newRow("read-only") << "mode=1777,ro";
    }
    void noLockPossibleIsSaidOnce() {
        QFETCH(QString, options);
        Pty pty;
        {
            const std::string seen = inPrivateLockFolder(options.toLatin1().constData(), [&] {
                QStringList log;
                setLogSink([&log](const QString& line) { log << line; });
                std::string what;
                for (int i = 0; i < 3; ++i) {
                    try {
                        SerialPort port;
                        port.setPortName(pty.path);
                        port.open();
                        what += "opened;";
                    } catch (const std::exception& e) {
                        what += std::string("refused: ") + e.what() + ";";
                    }
                }
                setLogSink({});
                return what + " log:" + log.join(QLatin1Char('\n')).toStdString();
            });
            QVERIFY2(seen.rfind("opened;opened;opened; log:", 0) == 0, seen.c_str());
            const std::string log = seen.substr(seen.find(" log:") + 5);
            QVERIFY2(log.find("[ERROR] No lock file for ") != std::string::npos &&
                         log.find('\n') == std::string::npos,
                     seen.c_str()); // one line
            QVERIFY2(log.find(pty.path) != std::string::npos, seen.c_str());
        }
    }

    // A port that cannot be opened is not held for later.
    void aFailedOpenHoldsNothing() {
        QTemporaryDir dir;
        const std::string plain = dir.filePath(QStringLiteral("notaport")).toStdString();
        writeFile(plain, "x");
        const std::string lockPath = PortLock::lockFolder() + "/" + PortLock::lockName(plain);
        SerialPort port;
        port.setPortName(plain);
        QVERIFY_THROWS_EXCEPTION(platform::SerialError, port.open());
        QCOMPARE(fileText(lockPath), std::string("(none)"));
    }
};

QTEST_GUILESS_MAIN(TestPortLock)
#include "tst_portlock.moc"
