// The metrics endpoint on a real socket: what each request gets, the figures after the steps
// that change them, the faults that leave the program without metrics, and requests served
// while the UI thread updates the figures.
#include "../history/historyfixture.h"
#include "httpserver/testhttpserver.h"
#include "service/metrics/metricsserver.h"
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray request(quint16 port, const QByteArray& head) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::write(fd, head.constData(), size_t(head.size())) == head.size()) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            answer.append(buffer, n);
    }
    ::close(fd);
    return answer;
}

MetricsServer::Options on(quint16 port, const QString& address = QStringLiteral("127.0.0.1")) {
    MetricsServer::Options o;
    o.settings.enabled = true;
    o.settings.address = address;
    o.settings.port = port;
    o.version = QStringLiteral("v1.02");
    return o;
}

} // namespace

class TestMetricsServer : public QObject {
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void figuresFollowTheSteps();
    void faultsLeaveTheProgramWithoutMetrics_data();
    void faultsLeaveTheProgramWithoutMetrics();
    void servedWhileTheFiguresChange();
};

void TestMetricsServer::requests_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("GET /metrics") << QByteArray("GET /metrics HTTP/1.0\r\n\r\n")
                                  << QByteArray("200");
    QTest::newRow("HEAD /metrics")
        << QByteArray("HEAD /metrics HTTP/1.0\r\n\r\n") << QByteArray("200");
    QTest::newRow("another path") << QByteArray("GET /metrics/x HTTP/1.0\r\n\r\n")
                                  << QByteArray("404");
    QTest::newRow("the root") << QByteArray("GET / HTTP/1.0\r\n\r\n") << QByteArray("404");
    QTest::newRow("POST with a body")
        << QByteArray("POST /metrics HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello")
        << QByteArray("405");
    QTest::newRow("PUT") << QByteArray("PUT /metrics HTTP/1.0\r\nContent-Length: 0\r\n\r\n")
                         << QByteArray("405");
    QTest::newRow("a header past the memory bound")
        << QByteArray("GET /metrics HTTP/1.0\r\nX-Big: " + QByteArray(64 * 1024, 'a') + "\r\n\r\n")
        << QByteArray("431");
}

void TestMetricsServer::requests() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, status);
    MetricsServer server(on(0));
    QVERIFY(server.isListening());
    const QByteArray answer = request(server.port(), head);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.left(200).constData());
    if (status == "405")
        QVERIFY(answer.contains("Allow: GET, HEAD"));
}

void TestMetricsServer::figuresFollowTheSteps() {
    MetricsServer server(on(0));
    // Nothing read yet: no reading's gauges, the counters at 0.
    QByteArray text = server.text();
    QVERIFY(!text.contains("halvex_radex_cpm "));
    QVERIFY(text.contains("halvex_radex_readings_total{outcome=\"made\"} 0\n"));
    Reading r;
    r.utc = QDateTime::fromSecsSinceEpoch(1797780000, Qt::UTC);
    r.cpm = 42;
    r.doseRateCentiMicroSvPerHour = 15;
    server.onOutcome(UploadOutcome::ReadingMade);
    server.onReadingMade(r);
    server.onOutcome(UploadOutcome::SubmissionConfirmed);
    server.onOutcome(UploadOutcome::DeviceMissing);
    server.onOutcome(UploadOutcome::SubmissionRefused);
    server.onNotSubmitted();
    text = server.text();
    for (const char* line :
         {"halvex_radex_cpm 42\n", "halvex_radex_dose_rate_microsieverts_per_hour 0.15\n",
          "halvex_radex_last_reading_timestamp_seconds 1797780000\n",
          "halvex_radex_device_answered 0\n", "halvex_radex_readings_total{outcome=\"made\"} 1\n",
          "halvex_radex_readings_total{outcome=\"device_missing\"} 1\n",
          "halvex_radex_submissions_total{outcome=\"confirmed\"} 1\n",
          "halvex_radex_submissions_total{outcome=\"refused\"} 1\n",
          "halvex_radex_submissions_total{outcome=\"not_submitted\"} 1\n",
          "halvex_radex_build_info{version=\"v1.02\"} 1\n"})
        QVERIFY2(text.contains(line), line);
    // A dose the answer did not carry is left out, not shown as 0.
    QVERIFY(!text.contains("halvex_radex_dose_microsieverts"));
    QVERIFY(text.contains("halvex_radex_last_confirmed_submission_timestamp_seconds "));
    QCOMPARE(request(server.port(), "GET /metrics HTTP/1.0\r\n\r\n").split('\n').last(),
             text.split('\n').last());

    // The dosimeter's identity once known; a serial number spelled with the text format's own
    // characters stays one label value.
    QVERIFY(!text.contains("halvex_radex_device_info"));
    server.onIdentified(QStringLiteral("SN \"7\"\\b"), QStringLiteral("1.9"));
    QVERIFY2(server.text().contains(
                 "halvex_radex_device_info{serial=\"SN \\\"7\\\"\\\\b\",firmware=\"1.9\"} 1\n"),
             server.text().constData());
}

void TestMetricsServer::faultsLeaveTheProgramWithoutMetrics_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("cause");
    QTest::newRow("port in use") << "127.0.0.1" << true << "Address already in use";
    QTest::newRow("address this machine lacks")
        << "192.0.2.1" << false << "Cannot assign requested address";
    QTest::newRow("no such name") << "no-such-host.invalid" << false << "";
}

void TestMetricsServer::faultsLeaveTheProgramWithoutMetrics() {
    QFETCH(QString, address);
    QFETCH(bool, portTaken);
    QFETCH(QString, cause);
    std::optional<MetricsServer> holder;
    quint16 port = testhttp::closedPort();
    if (portTaken) {
        holder.emplace(on(0));
        port = holder->port();
    }
    CapturedLog log;
    MetricsServer server(on(port, address));
    QVERIFY(!server.isListening());
    QCOMPARE(log.containing(QStringLiteral("[ERROR] Metrics: cannot listen on ")), 1);
    QCOMPARE(log.containing(QStringLiteral("; running without metrics.")), 1);
    QCOMPARE(log.containing(cause), 1);
    server.onReadingMade(Reading{}); // the steps go on as before
}

void TestMetricsServer::servedWhileTheFiguresChange() {
    MetricsServer server(on(0));
    std::atomic<bool> stop{false};
    std::atomic<int> whole{0};
    std::thread scraper([&] {
        while (!stop)
            whole += request(server.port(), "GET /metrics HTTP/1.0\r\n\r\n").endsWith("} 1\n");
    });
    Reading r;
    r.utc = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 20000; ++i) {
        r.cpm = i;
        server.onReadingMade(r);
        server.onOutcome(UploadOutcome::ReadingMade);
    }
    QTRY_VERIFY(whole > 10);
    stop = true;
    scraper.join();
    QVERIFY(server.text().contains("halvex_radex_readings_total{outcome=\"made\"} 20000\n"));
}

QTEST_GUILESS_MAIN(TestMetricsServer)
#include "tst_metricsserver.moc"
