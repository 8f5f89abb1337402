// Network faults at the answer handlers, beyond the kinds the service tests already drive: for
// each, the handlers' outcome (log line, Uploaded, LastUpload, boxes), the instance idle again,
// and the next fetch on the same instance going out and being understood.
#include "buildconfig.h"
#include "common/addlog.h"
#include "common/globals.h"
#include "common/messagebox.h"
#include "httpserver/testhttpserver.h"
#include "platform/httpfetch.h"
#include "service/submission.h"
#include "service/versioncheck.h"
#include <QElapsedTimer>
#include <QTest>
#include <memory>

using testhttp::Reply;
Q_DECLARE_METATYPE(testhttp::Reply)

namespace {
const QString kStarted = QStringLiteral("[INFO] Upload started.");
const QString kOk = QStringLiteral("[INFO] CPM upload OK.");
const QString kFailed = QStringLiteral("[ERROR] Uploading of info to halvex failed!");
const QString kRefused = QStringLiteral("User name or Password are incorrect !");
const QString kVersionError = QStringLiteral("Error checking for new version.");
const QByteArray kUnresolvableProxy = "http://proxy.invalid:3128";
const QByteArray kNoProxy = "-";
constexpr qint64 kCap = 1 << 20; // the component's size bound

// Pieces of one byte each, so the body arrives in as many reads as it has bytes.
QList<QByteArray> OneBytePieces(const QByteArray& body) {
    QList<QByteArray> pieces;
    for (char c : body)
        pieces << QByteArray(1, c);
    return pieces;
}

QString Question(const QString& available) {
    return QStringLiteral("Your version: v1.02\r\nAvailable : ") + available +
           QStringLiteral("\r\n\r\nNew version available, download now?");
}
} // namespace

class TestHttpFaults : public QObject {
    Q_OBJECT
    testhttp::Server server;
    QStringList events; // "log: <message>" and "box: <text>", in order
    QList<BoxRequest> boxes;

    void useProxy(const QByteArray& proxy) {
        if (proxy == kNoProxy)
            qunsetenv("http_proxy");
        else
            qputenv("http_proxy", proxy.isEmpty() ? server.proxyUrl() : proxy);
    }

    static std::unique_ptr<platform::HttpFetch> component() {
        auto f = std::make_unique<platform::HttpFetch>();
        f->Agent = QStringLiteral("Radex ONE - Halvex interface by Zeltor");
        f->AcceptTypes = QStringLiteral("*/*");
        f->ConnectTimeoutMs = 3000;
        f->IdleTimeoutMs = 3000;
        return f;
    }

private slots:
    void initTestCase() {
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        qunsetenv("all_proxy");
        qunsetenv("ALL_PROXY");
        SetLogSink([this](const QString& line) {
            events << "log: " + line.section(QStringLiteral(" | "), 1);
        });
        SetBoxSeam([this](const BoxRequest& box) {
            events << "box: " + box.text;
            boxes << box;
            return BoxAnswer::No;
        });
    }
    void cleanupTestCase() {
        SetBoxSeam({});
        SetLogSink({});
        qunsetenv("http_proxy");
    }
    void init() {
        ResetProgramValues();
        Version = kVersionText;
        events.clear();
        boxes.clear();
        server.setReply(Reply::text("ok<br>"));
        server.clearRequests();
    }
    void cleanup() { server.release(); }

    void submission_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("proxy"); // empty: the local server is the proxy
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<bool>("uploadedBefore");
        QTest::addColumn<QStringList>("after"); // events after "[INFO] Upload started."
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<bool>("stamped");
        const QString ok = "log: " + kOk;
        const QString failed = "log: " + kFailed;
        const QString refused = "box: " + kRefused;

        QTest::newRow("proxy host does not resolve")
            << Reply::text("ok<br>") << kUnresolvableProxy << 3000 << true << QStringList{failed}
            << true << false;
        QTest::newRow("500 with a page")
            << Reply::text("<h1>500 Internal Server Error</h1>", 500) << QByteArray() << 3000
            << true << QStringList{} << true << false;
        QTest::newRow("page in 300 one-byte pieces")
            << Reply::inPieces(OneBytePieces(QByteArray(280, ' ') + "<p>OK<BR></p>\r\n"), 1)
            << QByteArray() << 3000 << false << QStringList{ok} << true << true;
        QTest::newRow("reset after the marker")
            << Reply::resetAfter("ok<br>and then the line") << QByteArray() << 3000 << false
            << QStringList{ok} << true << true;
        Reply silentAfterMarker = Reply::text("ok<br>");
        silentAfterMarker.ending = Reply::Ending::Hang;
        QTest::newRow("silent after the marker")
            << silentAfterMarker << QByteArray() << 300 << false << QStringList{ok} << true << true;
        QByteArray straddling(kCap - 3, ' ');
        straddling += "ok<br>";
        QTest::newRow("marker cut by the size bound")
            << Reply::text(straddling) << QByteArray() << 3000 << false << QStringList{} << false
            << false;
        QTest::newRow("binary, NULs around the marker")
            << Reply::text(QByteArray("\x00\xff\x00ok<br>\x00\x80", 11)) << QByteArray() << 3000
            << false << QStringList{ok} << true << true;
        QTest::newRow("binary, refusal after NULs")
            << Reply::text(QByteArray("\x00\x00\xfeINCORRECT\xff", 13)) << QByteArray() << 3000
            << true << QStringList{refused} << false << false;
    }
    void submission() {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, proxy);
        QFETCH(int, idleMs);
        QFETCH(bool, uploadedBefore);
        QFETCH(QStringList, after);
        QFETCH(bool, uploaded);
        QFETCH(bool, stamped);
        useProxy(proxy);
        server.setReply(reply);
        auto http = component();
        http->IdleTimeoutMs = idleMs;
        http->OnDoneString = [](platform::HttpFetch*, const QByteArray& body) {
            httpDoneString(body);
        };
        http->OnError = [](platform::HttpFetch*) { httpError(); };
        SubmissionLink link{http.get(), [] { return QStringLiteral("alice"); },
                            [] { return QStringLiteral("pw"); }};
        Uploaded = uploadedBefore;
        const QDateTime earlier = QDateTime::currentDateTime().addSecs(-3600);
        if (uploadedBefore)
            LastUpload = earlier;

        const QDateTime before = QDateTime::currentDateTime();
        QElapsedTimer clock;
        clock.start();
        UploadCPM(link, 12);
        QTRY_VERIFY_WITH_TIMEOUT(!http->Busy(), 10000);
        QVERIFY2(clock.elapsed() < idleMs + 2000, QByteArray::number(clock.elapsed()));
        QTest::qWait(50); // nothing more follows
        QCOMPARE(events, QStringList{"log: " + kStarted} + after);
        QCOMPARE(Uploaded, uploaded);
        if (stamped)
            QVERIFY(LastUpload >= before && LastUpload <= QDateTime::currentDateTime());
        else
            QCOMPARE(LastUpload, uploadedBefore ? earlier : QDateTime());
        QCOMPARE(server.requestCount(), proxy.isEmpty() ? 1 : 0);

        // The instance takes the next submission, which goes out and is understood.
        useProxy({});
        server.setReply(Reply::text("ok<br>"));
        server.release();
        events.clear();
        const int sent = server.requestCount();
        UploadCPM(link, 13);
        QTRY_VERIFY_WITH_TIMEOUT(!http->Busy() && events.size() == 2, 5000);
        QCOMPARE(events, (QStringList{"log: " + kStarted, "log: " + kOk}));
        QCOMPARE(server.requestCount(), sent + 1);
        QVERIFY(server.requests().last().line.contains("&value=13 "));
        QVERIFY(Uploaded);
    }

    void versionCheck_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("proxy");
        QTest::addColumn<QString>("url"); // empty: the version endpoint
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<QString>("box"); // "" none, "error", else the version offered

        QTest::newRow("proxy host does not resolve")
            << Reply::text("v1.03") << kUnresolvableProxy << QString() << 3000 << "error";
        QTest::newRow("host does not resolve, no proxy")
            << Reply::text("v1.03") << kNoProxy << "http://maker.invalid/info/ver.php?id=8" << 3000
            << "error";
        QTest::newRow("500 with a page") << Reply::text("<h1>oops</h1>", 500) << QByteArray()
                                         << QString() << 3000 << "<h1>oops</h1>";
        QTest::newRow("own version in one-byte pieces")
            << Reply::inPieces(OneBytePieces("v1.02"), 30) << QByteArray() << QString() << 3000
            << "";
        QTest::newRow("reset in the middle of the body")
            << Reply::resetAfter("v1.0") << QByteArray() << QString() << 3000 << "v1.0";
        QTest::newRow("accepts and never answers")
            << Reply::hang() << QByteArray() << QString() << 300 << "error";
        QTest::newRow("over the size bound")
            << Reply::huge(3 * kCap, 'v') << QByteArray() << QString() << 3000
            << QString(kCap, QLatin1Char('v'));
    }
    void versionCheck() {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, proxy);
        QFETCH(QString, url);
        QFETCH(int, idleMs);
        QFETCH(QString, box);
        useProxy(proxy);
        server.setReply(reply);
        auto http_ver = component();
        http_ver->IdleTimeoutMs = idleMs;
        http_ver->URL = url.isEmpty() ? VersionCheckUrl() : url;
        http_ver->OnDoneString = [](platform::HttpFetch*, const QByteArray& body) {
            http_verDoneString(body);
        };
        http_ver->OnError = [](platform::HttpFetch*) { http_verError(); };

        QElapsedTimer clock;
        clock.start();
        http_ver->GetString();
        QTRY_VERIFY_WITH_TIMEOUT(!http_ver->Busy(), 10000);
        QVERIFY2(clock.elapsed() < idleMs + 2000, QByteArray::number(clock.elapsed()));
        QTest::qWait(50);
        if (box.isEmpty()) {
            QVERIFY(boxes.isEmpty());
        } else if (box == "error") {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].kind, BoxKind::Error);
            QCOMPARE(boxes[0].text, kVersionError);
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].kind, BoxKind::Question);
            QCOMPARE(boxes[0].text.size(), Question(box).size());
            QVERIFY(boxes[0].text == Question(box));
        }
        QVERIFY(events.filter(QStringLiteral("log: ")).isEmpty()); // the check logs nothing

        // Idle again: a second fetch on the instance goes out and, equal, shows nothing.
        useProxy({});
        server.setReply(Reply::text(kVersionText));
        server.release();
        boxes.clear();
        const int sent = server.requestCount();
        http_ver->URL = VersionCheckUrl();
        http_ver->GetString();
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), sent + 1, 5000);
        QTRY_VERIFY(!http_ver->Busy());
        QVERIFY(boxes.isEmpty());
    }
};

QTEST_MAIN(TestHttpFaults)
#include "tst_faults_http.moc"
