// The publisher against a real mosquitto: a long backlog with the broker gone in its middle
// arrives whole and in order, only what was in flight at the break twice; the drain keeps its rate
// bound and leaves the UI thread free.
#include "httpserver/testhttpserver.h"
#include "service/history/historyfile.h"
#include "service/mqtt/mqttpublisher.h"
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool listening(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class TestMqttPublisher : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    quint16 port_ = 0;
    QProcess broker_;
    QProcess subscriber_;
    QByteArray arrived_;

    void startBroker() {
        broker_.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), dir_.filePath("b.conf")});
        QVERIFY(broker_.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(listening(port_), 5000);
    }
    void stopBroker() {
        broker_.terminate();
        QVERIFY(broker_.waitForFinished(5000));
    }
    void startSubscriber() {
        // A persistent session: what comes while it is away is kept for it by the broker.
        subscriber_.start(QStringLiteral("mosquitto_sub"),
                          {"-h", "127.0.0.1", "-p", QString::number(port_), "-q", "1", "-c", "-i",
                           "counter", "-t", "t/readings"});
        QVERIFY(subscriber_.waitForStarted(5000));
        QTest::qWait(300);
    }
    QList<QByteArray> lines() {
        arrived_ += subscriber_.readAllStandardOutput();
        QList<QByteArray> l = arrived_.split('\n');
        l.removeLast();
        return l;
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty())
            QSKIP("mosquitto is not installed (scripts/setup)");
        port_ = testhttp::closedPort();
        QFile conf(dir_.filePath("b.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("listener " + QByteArray::number(port_) +
                   " 127.0.0.1\nallow_anonymous true\n"
                   "persistence true\npersistence_location " +
                   dir_.path().toUtf8() +
                   "/\n"
                   "max_queued_messages 0\nuser root\n");
    }
    void cleanupTestCase() {
        subscriber_.kill();
        subscriber_.waitForFinished();
        broker_.terminate();
        broker_.waitForFinished();
    }
    void brokerGoneMidBacklog();
    void alarmsAreProblemSensors();
};

void TestMqttPublisher::brokerGoneMidBacklog() {
    startBroker();
    startSubscriber();
    const QString history = dir_.filePath("history");
    constexpr int kCount = 1500;
    {
        HistoryFile file(history);
        Reading r;
        r.utc = QDateTime::currentDateTimeUtc().addSecs(-30 * kCount);
        for (int i = 0; i < kCount; ++i) {
            r.cpm = i;
            file.appendReading(r, Outcome::Submitted);
            r.utc = r.utc.addSecs(30);
        }
    }
    MqttPublisher::Options o;
    o.settings.host = QStringLiteral("127.0.0.1");
    o.settings.port = port_;
    o.settings.prefix = QStringLiteral("t");
    o.historyFolder = history;
    o.maxPerSecond = 500;
    o.retryMinMs = 200;
    // A cursor before the first reading: the whole history is the backlog.
    QVERIFY(writeCursor(
        history + "/mqtt-cursor", QStringLiteral("127.0.0.1:%1 t").arg(port_),
        {historyFileName(QDateTime::currentDateTimeUtc().addSecs(-30 * kCount).date()), 0, 0}));
    QElapsedTimer t;
    t.start();
    MqttPublisher publisher(o);
    QSignalSpy caughtUp(&publisher, &MqttPublisher::caughtUp);

    // The UI thread stays free: a 10 ms timer keeps its pace while the backlog goes out.
    qint64 worstGap = 0, last = t.elapsed();
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] {
        worstGap = std::max(worstGap, t.elapsed() - last);
        last = t.elapsed();
    });
    tick.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(publisher.acknowledged() >= 300, 10000);
    QVERIFY2(publisher.acknowledged() < kCount, "the backlog is not yet through");
    stopBroker();
    QTest::qWait(1000);
    startBroker();
    subscriber_.kill();
    subscriber_.waitForFinished();
    lines();
    startSubscriber();
    QTRY_VERIFY_WITH_TIMEOUT(caughtUp.count() > 0 && publisher.acknowledged() >= kCount - 300,
                             30000);
    QTRY_VERIFY_WITH_TIMEOUT(lines().size() >= kCount, 10000);
    QTest::qWait(500);
    const double seconds = t.elapsed() / 1000.0;
    const QList<QByteArray> got = lines();
    // QoS 1: a reading the broker took but could not acknowledge before it went comes again,
    // sent anew from the cursor. Only those, at most a window of them, and never out of order.
    QList<int> firsts;
    int repeats = 0;
    for (const QByteArray& line : got) {
        const int cpm = line.mid(line.indexOf("\"cpm\":") + 6).split(',').first().toInt();
        if (!firsts.isEmpty() && cpm <= firsts.last()) {
            ++repeats;
            QVERIFY2(firsts.last() - cpm < o.window, line.constData());
            continue;
        }
        firsts.append(cpm);
    }
    QCOMPARE(firsts.size(), kCount);
    for (int i = 0; i < kCount; ++i)
        QCOMPARE(firsts[i], i);
    QVERIFY2(repeats <= o.window, qPrintable(QString::number(repeats)));
    qInfo("%d readings, %d sent again after the break", kCount, repeats);
    // 1500 readings at 500/s take at least 3 s, outage aside.
    QVERIFY2(seconds >= 3.0, qPrintable(QString::number(seconds)));
    QVERIFY2(worstGap < 250, qPrintable(QStringLiteral("UI thread held for %1 ms").arg(worstGap)));
}

// What the broker holds retained under a filter: one "topic payload" line each.
static QStringList retained(quint16 port, const QString& filter, int count) {
    QProcess sub;
    sub.start(QStringLiteral("mosquitto_sub"),
              {"-h", "127.0.0.1", "-p", QString::number(port), "-v", "--retained-only", "-C",
               QString::number(count), "-W", "5", "-t", filter});
    if (!sub.waitForFinished(10000))
        return {};
    QStringList lines = QString::fromUtf8(sub.readAllStandardOutput()).split('\n');
    lines.removeAll(QString());
    lines.sort();
    return lines;
}

// Each health check is a Home Assistant problem sensor with its state retained: all off at the
// first connection, a raised one on, and off again when it clears.
void TestMqttPublisher::alarmsAreProblemSensors() {
    if (broker_.state() != QProcess::Running)
        startBroker();
    MqttPublisher::Options o;
    o.settings.host = QStringLiteral("127.0.0.1");
    o.settings.port = port_;
    o.settings.prefix = QStringLiteral("a");
    o.settings.discovery = QStringLiteral("ha");
    o.historyFolder = dir_.filePath("alarm-history");
    o.deviceName = QStringLiteral("Radex ONE a");
    MqttPublisher publisher(o);
    publisher.onAlarmChanged(QStringLiteral("silent"), true); // before the connection
    QTRY_COMPARE_WITH_TIMEOUT(publisher.link(), MqttPublisher::Link::Connected, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(retained(port_, "a/alarm/#", 4),
                              (QStringList{"a/alarm/frozen OFF", "a/alarm/silent ON",
                                           "a/alarm/threshold OFF", "a/alarm/unconfirmed OFF"}),
                              10000);
    const QStringList configs = retained(port_, "ha/binary_sensor/a/+/config", 5);
    QCOMPARE(configs.size(), 5); // the station's availability and the four checks
    const QString threshold = configs.filter("alarm_threshold/config").value(0);
    QVERIFY2(threshold.contains("\"state_topic\":\"a/alarm/threshold\"") &&
                 threshold.contains("\"device_class\":\"problem\"") &&
                 threshold.contains("\"availability_topic\":\"a/status\""),
             qPrintable(threshold));
    publisher.onAlarmChanged(QStringLiteral("threshold"), true);
    publisher.onAlarmChanged(QStringLiteral("silent"), false);
    QTRY_COMPARE_WITH_TIMEOUT(retained(port_, "a/alarm/#", 4),
                              (QStringList{"a/alarm/frozen OFF", "a/alarm/silent OFF",
                                           "a/alarm/threshold ON", "a/alarm/unconfirmed OFF"}),
                              10000);
}

QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_mqttpublisher.moc"
