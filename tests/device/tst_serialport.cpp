// The serial port on a real pseudo-terminal with the simulator on the other side.
#include "platform/serial/serialport.h"
#include "tests/support/ordinaryuser.h"
#include "tools/radexsim/radexsim.h"

#include <QElapsedTimer>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>
#endif
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using platform::SerialError;
using platform::SerialPort;
using radexsim::Bytes;
using radexsim::Simulator;

namespace {

const Bytes kCountRequest = {0x7B, 0xFF, 0x20, 0x00, 0x06, 0x00, 0x06, 0x00, 0x00,
                             0x00, 0x58, 0x00, 0x00, 0x08, 0x0C, 0x00, 0xF3, 0xF7};

// A second descriptor on the same terminal, to look at its settings and input queue.
struct Peek {
    int fd;
    explicit Peek(const std::string& path)
        : fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~Peek() {
        if (fd >= 0)
            ::close(fd);
    }
    int waiting() const {
        int n = -1;
        ioctl(fd, FIONREAD, &n);
        return n;
    }
};

void append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Opens path from another process, as the ordinary user; 0 or its errno.
int openFromOtherProgram(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!becomeOrdinaryUser())
            _exit(255);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

class TestSerialPort : public QObject {
    Q_OBJECT
private slots:
    // Whatever the terminal was set to before, the open leaves it at 9600 8N1 raw, no flow
    // control, reads that never wait.
    void openAppliesLineSettings() {
        Simulator sim;
        {
            Peek peek(sim.slavePath());
            termios cooked{};
            QVERIFY(tcgetattr(peek.fd, &cooked) == 0);
            cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
            cooked.c_iflag |= IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK;
            cooked.c_oflag |= OPOST | ONLCR;
            cooked.c_cflag = (cooked.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
            cooked.c_cc[VMIN] = 1;
            cooked.c_cc[VTIME] = 5;
            cfsetspeed(&cooked, B19200);
            QVERIFY(tcsetattr(peek.fd, TCSANOW, &cooked) == 0);
        }
        SerialPort port;
        port.setPortName(sim.slavePath());
        port.open();
        Peek peek(sim.slavePath());
        termios t{};
        QVERIFY(tcgetattr(peek.fd, &t) == 0);
        QCOMPARE(cfgetispeed(&t), speed_t(B9600));
        QCOMPARE(cfgetospeed(&t), speed_t(B9600));
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), tcflag_t(0));
        QCOMPARE(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        QCOMPARE(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK | PARMRK | IGNPAR),
                 tcflag_t(0));
        QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
        QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
        QCOMPARE(int(t.c_cc[VMIN]), 0);
        QCOMPARE(int(t.c_cc[VTIME]), 0);
    }

    // The port gives the terminal back as it found it: speed, framing, echo, flow control and
    // the read settings, whichever way the port is let go.
    void closeRestoresTheLineSettingsItFound_data() {
        QTest::addColumn<uint>("speed");
        QTest::addColumn<uint>("cflag");
        QTest::addColumn<uint>("iflag");
        QTest::addColumn<uint>("oflag");
        QTest::addColumn<uint>("lflag");
        QTest::addColumn<int>("vmin");
        QTest::addColumn<QString>("letGo");
        QTest::newRow("115200 with echo, closed")
            << uint(B115200) << uint(CS8 | CREAD | HUPCL) << uint(ICRNL | IXON)
            << uint(OPOST | ONLCR) << uint(ICANON | ECHO | ECHOE | ISIG | IEXTEN) << 1 << "close";
        QTest::newRow("19200 7E2 with flow control, port destroyed")
            << uint(B19200) << uint(CS7 | PARENB | CSTOPB | CRTSCTS | CREAD)
            << uint(IXON | IXOFF | INPCK | ISTRIP) << uint(0) << uint(0) << 4 << "destroy";
        QTest::newRow("2400 odd parity, another port named")
            << uint(B2400) << uint(CS8 | PARENB | PARODD | CLOCAL | CREAD) << uint(IGNPAR)
            << uint(OPOST) << uint(ECHO) << 0 << "rename";
        QTest::newRow("already as the device wants it, closed")
            << uint(B9600) << uint(CS8 | CLOCAL | CREAD) << uint(0) << uint(0) << uint(0) << 0
            << "close";
    }
    void closeRestoresTheLineSettingsItFound() {
        QFETCH(uint, speed);
        QFETCH(uint, cflag);
        QFETCH(uint, iflag);
        QFETCH(uint, oflag);
        QFETCH(uint, lflag);
        QFETCH(int, vmin);
        QFETCH(QString, letGo);
        Simulator sim, other;
        Peek peek(sim.slavePath());
        termios before{};
        QVERIFY(tcgetattr(peek.fd, &before) == 0);
        before.c_cflag = cflag;
        before.c_iflag = iflag;
        before.c_oflag = oflag;
        before.c_lflag = lflag;
        before.c_cc[VMIN] = cc_t(vmin);
        before.c_cc[VTIME] = 3;
        cfsetispeed(&before, speed_t(speed));
        cfsetospeed(&before, speed_t(speed));
        QVERIFY(tcsetattr(peek.fd, TCSANOW, &before) == 0);
        QVERIFY(tcgetattr(peek.fd, &before) == 0); // as the driver kept it

        auto port = std::make_unique<SerialPort>();
        port->setPortName(sim.slavePath());
        port->open();
        termios during{};
        QVERIFY(tcgetattr(peek.fd, &during) == 0);
        QCOMPARE(cfgetospeed(&during), speed_t(B9600));
        QCOMPARE(during.c_lflag & (ICANON | ECHO), tcflag_t(0));

        if (letGo == "close")
            port->close();
        else if (letGo == "destroy")
            port.reset();
        else
            port->setPortName(other.slavePath());

        termios after{};
        QVERIFY(tcgetattr(peek.fd, &after) == 0);
        QCOMPARE(cfgetispeed(&after), cfgetispeed(&before));
        QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));
        QCOMPARE(after.c_cflag, before.c_cflag);
        QCOMPARE(after.c_iflag, before.c_iflag);
        QCOMPARE(after.c_oflag, before.c_oflag);
        QCOMPARE(after.c_lflag, before.c_lflag);
        QVERIFY(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc) == 0);
        if (letGo == "rename") // and the port it went on to is open
            QVERIFY(port->isOpen());
    }

    // Root gets past another holder's exclusive flag; the close must not take it away.
    void closeKeepsAnExclusiveFlagItFound() {
        if (geteuid() != 0)
            QSKIP("only root can open a terminal another holds exclusively");
        Simulator sim;
        Peek peek(sim.slavePath());
        QVERIFY(ioctl(peek.fd, TIOCEXCL) == 0);
        SerialPort port;
        port.setPortName(sim.slavePath());
        port.open();
        port.close();
        int exclusive = 0;
        QVERIFY(ioctl(peek.fd, TIOCGEXCL, &exclusive) == 0);
        QCOMPARE(exclusive, 1);
        QVERIFY(ioctl(peek.fd, TIOCNXCL) == 0);
        port.open();
        port.close();
        QVERIFY(ioctl(peek.fd, TIOCGEXCL, &exclusive) == 0);
        QCOMPARE(exclusive, 0);
    }

    // A 100-byte answer: the first read takes 64 at once, the next the other 36, then none.
    void readTakesAtMostWhatWasAskedAndKeepsTheRest() {
        Simulator sim;
        sim.setMode(radexsim::Mode::Long, 100);
        SerialPort port;
        port.setPortName(sim.slavePath());
        port.open();
        Peek peek(sim.slavePath());
        port.write(kCountRequest.data(), kCountRequest.size());
        QTRY_COMPARE(peek.waiting(), 100);
        const Bytes sent = sim.answers().at(0).bytes;

        QElapsedTimer clock;
        clock.start();
        const Bytes first = port.read(64);
        const Bytes second = port.read(64);
        const Bytes third = port.read(64);
        QVERIFY2(clock.elapsed() < 20, "reads must not wait");
        QCOMPARE(first, Bytes(sent.begin(), sent.begin() + 64));
        QCOMPARE(second, Bytes(sent.begin() + 64, sent.end()));
        QVERIFY(third.empty());
    }

    void readOfNothingReturnsAtOnce() {
        Simulator sim;
        SerialPort port;
        port.setPortName(sim.slavePath());
        port.open();
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 10; ++i)
            QVERIFY(port.read(64).empty());
        QVERIFY(clock.elapsed() < 20);
    }

    // Bytes not read when the port closes are gone; so are bytes that came while it was closed.
    void closeAndOpenDiscardUnreadBytes() {
        Simulator sim;
        SerialPort port;
        port.setPortName(sim.slavePath());
        port.open();
        Peek peek(sim.slavePath());
        sim.send({1, 2, 3, 4, 5});
        QTRY_COMPARE(peek.waiting(), 5);
        port.close();
        QVERIFY(!port.isOpen());
        QCOMPARE(peek.waiting(), 0);
        sim.send({6, 7, 8});
        QTRY_COMPARE(peek.waiting(), 3);
        port.open();
        QVERIFY(port.read(64).empty());
    }

    // Open on an open port keeps it as it is, waiting bytes included.
    void openWhileOpenKeepsThePort() {
        Simulator sim;
        SerialPort port;
        port.setPortName(sim.slavePath());
        port.open();
        Peek peek(sim.slavePath());
        sim.send({0x2A, 0x00});
        QTRY_COMPARE(peek.waiting(), 2);
        port.open();
        QVERIFY(port.isOpen());
        QCOMPARE(port.read(64), Bytes({0x2A, 0x00}));
    }

    void writeDeliversTheWholeFrame() {
        Simulator sim;
        SerialPort port;
        port.setPortName(sim.slavePath());
        port.open();
        port.write(kCountRequest.data(), kCountRequest.size());
        QVERIFY(sim.waitForFrames(1, std::chrono::milliseconds(1000)));
        QCOMPARE(sim.frames().at(0).bytes, kCountRequest);
        Bytes answer; // and the device answered, in one piece or more
        QTRY_COMPARE((append(answer, port.read(64)), answer.size()), std::size_t(34));
        QCOMPARE(answer, Simulator::answerTo(kCountRequest, 25));
    }

    void openFails_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inMessage");
        QTest::newRow("empty name") << ""
                                    << "no port name";
        QTest::newRow("no such device") << "/nonexistent/ttyRADEX"
                                        << "/nonexistent/ttyRADEX";
        QTest::newRow("bare name opens under /dev") << "null"
                                                    << "/dev/null is not a serial port";
        QTest::newRow("not a terminal") << "/dev/zero"
                                        << "/dev/zero";
    }
    void openFails() {
        QFETCH(QString, name);
        QFETCH(QString, inMessage);
        SerialPort port;
        port.setPortName(name.toStdString());
        try {
            port.open();
            QFAIL("Open succeeded");
        } catch (const SerialError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(inMessage), e.what());
        }
        QVERIFY(!port.isOpen());
    }

    void closedPortRefusesTransfers() {
        SerialPort port;
        QVERIFY_THROWS_EXCEPTION(SerialError,
                                 port.write(kCountRequest.data(), kCountRequest.size()));
        QVERIFY_THROWS_EXCEPTION(SerialError, port.read(64));
        port.close(); // not open: nothing
        QVERIFY(!port.isOpen());
    }

    // Unplugged while open: the transfer fails at once and the dead descriptor is let go, so a
    // re-plugged device can be opened again under its name.
    void vanishedDeviceFailsTransfers() {
        Simulator sim;
        sim.vanishAfter(1);
        SerialPort port;
        port.setPortName(sim.slavePath());
        port.open();
        port.write(kCountRequest.data(), kCountRequest.size());
        QTRY_VERIFY(sim.vanished());
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(SerialError, port.read(64));
        QVERIFY_THROWS_EXCEPTION(SerialError,
                                 port.write(kCountRequest.data(), kCountRequest.size()));
        QVERIFY(clock.elapsed() < 100);
        QVERIFY(!port.isOpen());
        port.close();
        QVERIFY_THROWS_EXCEPTION(SerialError, port.open()); // the device node is gone
    }

    // A line that takes nothing (nobody reads the other end) ends the write at its time-out:
    // 100 ms per byte plus 1000 ms, without an error.
    void stuckWriteEndsAtTheTimeOut() {
        int master = -1, slave = -1;
        termios raw{};
        cfmakeraw(&raw);
        QVERIFY(openpty(&master, &slave, nullptr, &raw, nullptr) == 0);
        const std::string path = ptsname(master);
        SerialPort port;
        port.setPortName(path);
        port.open();
        qint64 longest = 0;
        for (int i = 0; i < 200000 && longest < 1000; ++i) {
            QElapsedTimer clock;
            clock.start();
            port.write(kCountRequest.data(), kCountRequest.size());
            longest = std::max(longest, clock.elapsed());
        }
        port.close();
        ::close(slave);
        ::close(master);
        QVERIFY2(longest >= 2700 && longest < 3300, QByteArray::number(longest));
    }

    void setPortName() {
        Simulator first, second;
        SerialPort port;
        port.setPortName(first.slavePath());
        port.open();
        Peek peek(first.slavePath());
        first.send({9, 9});
        QTRY_COMPARE(peek.waiting(), 2);

        port.setPortName(first.slavePath()); // the same name: nothing happens
        QCOMPARE(port.read(64), Bytes({9, 9}));

        port.setPortName(second.slavePath()); // open: closed and the new one opened
        QVERIFY(port.isOpen());
        port.write(kCountRequest.data(), kCountRequest.size());
        QVERIFY(second.waitForFrames(1, std::chrono::milliseconds(1000)));
        QCOMPARE(first.frameCount(), std::size_t(0));

        QVERIFY_THROWS_EXCEPTION(SerialError, port.setPortName("/nonexistent/ttyRADEX"));
        QVERIFY(!port.isOpen());
        QCOMPARE(port.portName(), std::string("/nonexistent/ttyRADEX"));

        SerialPort closed;
        closed.setPortName(first.slavePath()); // closed: only stored
        QVERIFY(!closed.isOpen());
    }

    // While we hold the port no other program opens it; once we close, it can. Root passes the
    // exclusive flag, so the other program runs as an ordinary user.
    void portIsExclusiveWhileOpen() {
        if (!ordinaryUser())
            QSKIP("no unprivileged user to open the port as");
        Simulator sim;
        QVERIFY(chmod(sim.slavePath().c_str(), 0666) == 0);
        QCOMPARE(openFromOtherProgram(sim.slavePath()), 0);

        SerialPort port;
        port.setPortName(sim.slavePath());
        port.open();
        QCOMPARE(openFromOtherProgram(sim.slavePath()), EBUSY);
        port.close();
        QCOMPARE(openFromOtherProgram(sim.slavePath()), 0);
    }
};

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
