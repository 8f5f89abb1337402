#include "platform/servicenotify/servicenotify.h"
#include <QTemporaryDir>
#include <QtTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A datagram socket of the test's own stands in for systemd's notification socket.
class TestServiceNotify : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sendsWhatTheManagerReads();
    void nothingWithoutSocket();
    void watchdogIntervalIsHalfItsTime_data();
    void watchdogIntervalIsHalfItsTime();

private:
    QString receive();
    QTemporaryDir dir_;
    int fd_ = -1;
};

void TestServiceNotify::init() {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd_ >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = dir_.filePath("notify").toLocal8Bit();
    ::unlink(path.constData());
    std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
    QCOMPARE(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    qputenv("NOTIFY_SOCKET", path);
}

void TestServiceNotify::cleanup() {
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

QString TestServiceNotify::receive() {
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? QStringLiteral("<nothing>") : QString::fromUtf8(buf, int(n));
}

void TestServiceNotify::sendsWhatTheManagerReads() {
    QVERIFY(platform::notifyReady());
    QCOMPARE(receive(), QStringLiteral("READY=1"));
    QVERIFY(platform::notifyStatus(QStringLiteral("42 CPM, 0.28 µSv/h\nWATCHDOG=1")));
    // A line feed in the text must not become a second assignment.
    QCOMPARE(receive(), QStringLiteral("STATUS=42 CPM, 0.28 µSv/h WATCHDOG=1"));
    QVERIFY(platform::notifyWatchdog());
    QCOMPARE(receive(), QStringLiteral("WATCHDOG=1"));
    QVERIFY(platform::notifyStopping());
    QCOMPARE(receive(), QStringLiteral("STOPPING=1"));
}

void TestServiceNotify::nothingWithoutSocket() {
    qunsetenv("NOTIFY_SOCKET");
    QVERIFY(!platform::notifyReady());
    QVERIFY(!platform::notifyWatchdog());
    QVERIFY(!platform::watchdogPingInterval());
}

void TestServiceNotify::watchdogIntervalIsHalfItsTime_data() {
    QTest::addColumn<QByteArray>("usec");
    QTest::addColumn<QByteArray>("pid");
    QTest::addColumn<int>("ms"); // -1: no watchdog
    const QByteArray self = QByteArray::number(::getpid());
    QTest::newRow("ours, 20 s") << QByteArray("20000000") << self << 10000;
    QTest::newRow("no pid given") << QByteArray("4000000") << QByteArray() << 2000;
    QTest::newRow("another process's") << QByteArray("20000000") << QByteArray("1") << -1;
    QTest::newRow("not set") << QByteArray() << QByteArray() << -1;
    QTest::newRow("garbage") << QByteArray("soon") << self << -1;
}

void TestServiceNotify::watchdogIntervalIsHalfItsTime() {
    QFETCH(QByteArray, usec);
    QFETCH(QByteArray, pid);
    QFETCH(int, ms);
    if (!usec.isEmpty())
        qputenv("WATCHDOG_USEC", usec);
    if (!pid.isEmpty())
        qputenv("WATCHDOG_PID", pid);
    const auto interval = platform::watchdogPingInterval();
    if (ms < 0)
        QVERIFY(!interval);
    else
        QCOMPARE(interval.value_or(std::chrono::milliseconds(-1)).count(), ms);
}

QTEST_GUILESS_MAIN(TestServiceNotify)
#include "tst_servicenotify.moc"
