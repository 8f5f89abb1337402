// Network faults at the answer handlers, beyond the kinds the service tests already drive: for
// each, the handlers' outcome (log line, the confirmation and its time, boxes), the instance idle
// again, and the next fetch on the same instance going out and being understood.
#include "buildconfig.h"
#include "common/addlog.h"
#include "common/program.h"
#include "device/radex.h"
#include "httpserver/testhttpserver.h"
#include "platform/http/httpfetch.h"
#include "platform/timer/timer.h"
#include "service/submission.h"
#include "service/uploader.h"
#include "service/versioncheck.h"
#include "settings/settings.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/programtexts.h"
#include <QElapsedTimer>
#include <QTest>
#include <memory>

using testhttp::Reply;
Q_DECLARE_METATYPE(testhttp::Reply)

namespace {
const QByteArray kUnresolvableProxy = "http://proxy.invalid:3128";
const QByteArray kNoProxy = "-";
constexpr qint64 kCap = 1 << 20; // the fetch's size bound
constexpr int kScale = 40;       // the schedule's times: the defaults divided by this

// Pieces of one byte each, so the body arrives in as many reads as it has bytes.
QList<QByteArray> oneBytePieces(const QByteArray& body) {
    QList<QByteArray> pieces;
    for (char c : body)
        pieces << QByteArray(1, c);
    return pieces;
}

QString question(const QString& available) {
    return QStringLiteral("Your version: v1.02\r\nAvailable : ") + available +
           QStringLiteral("\r\n\r\nNew version available, download now?");
}
} // namespace

class TestHttpFaults : public QObject {
    Q_OBJECT
    testhttp::Server server;
    QStringList events; // "log: <message>" and "box: <text>", in order
    BoxRecorder recorder{[this](const BoxRequest& box) {
        events << "box: " + box.text;
        return BoxAnswer::No;
    }};
    QList<BoxRequest>& boxes = recorder.boxes;

    void useProxy(const QByteArray& proxy) {
        if (proxy == kNoProxy)
            testhttp::useProxy({});
        else
            testhttp::useProxy(proxy.isEmpty() ? server.proxyUrl() : proxy);
    }

    // An uploader on a fetch set up as shortFetch() is; its settings are never opened.
    struct Submitter {
        Settings settings{QString()};
        Radex radex;
        Uploader uploader{settings, radex};
        platform::HttpFetch* http = &uploader.submissionFetch();
        Submitter() {
            uploader.setCredentials(Uploader::Credentials{"alice", "pw"});
            http->options().connectTimeoutMs = 3000;
            http->options().idleTimeoutMs = 3000;
        }
    };

    static std::unique_ptr<platform::HttpFetch> shortFetch() {
        auto f = std::make_unique<platform::HttpFetch>();
        f->options().agent = texts::kAgent;
        f->options().acceptTypes = QStringLiteral("*/*");
        f->options().connectTimeoutMs = 3000;
        f->options().idleTimeoutMs = 3000;
        return f;
    }

private slots:
    void initTestCase() {
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        qunsetenv("all_proxy");
        qunsetenv("ALL_PROXY");
        setLogSink([this](const QString& line) {
            events << "log: " + line.section(QStringLiteral(" | "), 1);
        });
    }
    void cleanupTestCase() {
        setLogSink({});
        testhttp::useProxy({});
    }
    void init() {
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
        const QString ok = "log: " + texts::kOk;
        const QString failed = "log: " + texts::kFailed;
        const QString refused = "box: " + texts::kRefused;
        const QString refusedLog = "log: " + texts::kRefusedLog;
        const QString unexpected = "log: " + texts::kUnexpected;

        QTest::newRow("proxy host does not resolve")
            << Reply::text("ok<br>") << kUnresolvableProxy << 3000 << true << QStringList{failed}
            << true << false;
        QTest::newRow("500 with a page")
            << Reply::text("<h1>500 Internal Server Error</h1>", 500) << QByteArray() << 3000
            << true << QStringList{unexpected} << true << false;
        QTest::newRow("page in 300 one-byte pieces")
            << Reply::inPieces(oneBytePieces(QByteArray(280, ' ') + "<p>OK<BR></p>\r\n"), 1)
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
            << Reply::text(straddling) << QByteArray() << 3000 << false << QStringList{unexpected}
            << false << false;
        QTest::newRow("binary, NULs around the marker")
            << Reply::text(QByteArray("\x00\xff\x00ok<br>\x00\x80", 11)) << QByteArray() << 3000
            << false << QStringList{ok} << true << true;
        QTest::newRow("binary, refusal after NULs")
            << Reply::text(QByteArray("\x00\x00\xfeINCORRECT\xff", 13)) << QByteArray() << 3000
            << true << QStringList{refusedLog, refused} << false << false;
        Reply bare = Reply::inPieces(oneBytePieces("<p>OK<BR></p>"), 1);
        bare.sendHead = false;
        QTest::newRow("no status line, in one-byte pieces")
            << bare << QByteArray() << 3000 << false << QStringList{ok} << true << true;
    }
    void submission() {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, proxy);
        QFETCH(int, idleMs);
        QFETCH(bool, uploadedBefore);
        QFETCH(QStringList, after);
        QFETCH(bool, uploaded);
        QFETCH(bool, stamped);
        Submitter submitter;
        Uploader& uploader = submitter.uploader;
        platform::HttpFetch* http = submitter.http;
        http->options().idleTimeoutMs = idleMs;
        QDateTime earlier;
        if (uploadedBefore) {
            // A confirmed submission first, straight to the server.
            useProxy({});
            uploader.submit(1);
            QTRY_VERIFY(uploader.isConfirmed() && !http->isBusy());
            earlier = uploader.lastUploadTime();
            events.clear();
            server.clearRequests();
        }
        useProxy(proxy);
        server.setReply(reply);

        const QDateTime before = QDateTime::currentDateTime();
        QElapsedTimer clock;
        clock.start();
        uploader.submit(12);
        QTRY_VERIFY_WITH_TIMEOUT(!http->isBusy(), 10000);
        QVERIFY2(clock.elapsed() < idleMs + 2000, QByteArray::number(clock.elapsed()));
        QTest::qWait(50); // nothing more follows
        QCOMPARE(events, QStringList{"log: " + texts::kStarted} + after);
        QCOMPARE(uploader.isConfirmed(), uploaded);
        const QDateTime last = uploader.lastUploadTime();
        if (stamped)
            QVERIFY(last >= before && last <= QDateTime::currentDateTime());
        else
            QCOMPARE(last, earlier);
        QCOMPARE(server.requestCount(), proxy.isEmpty() ? 1 : 0);

        // The instance takes the next submission, which goes out and is understood.
        useProxy({});
        server.setReply(Reply::text("ok<br>"));
        server.release();
        events.clear();
        const int sent = server.requestCount();
        uploader.submit(13);
        QTRY_VERIFY_WITH_TIMEOUT(!http->isBusy() && events.size() == 2, 5000);
        QCOMPARE(events, (QStringList{"log: " + texts::kStarted, "log: " + texts::kOk}));
        QCOMPARE(server.requestCount(), sent + 1);
        QVERIFY(server.requests().last().line.contains("&value=13 "));
        QVERIFY(uploader.isConfirmed());
    }

    // Readings at a steady period against servers that hold the one fetch for ever: every
    // reading is either submitted or logged as not submitted, and at the default period the
    // whole-fetch bound frees the instance in time for every next one. The fetch's times
    // and the periods are the defaults divided by kScale.
    void stuckServerSchedule_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<int>("readings");
        QTest::addColumn<int>("leastSubmitted");
        const int period = 30000 / kScale;
        const int byteEvery = 29000 / kScale; // just under the silence bound
        QTest::newRow("accepts, never answers") << Reply::hang() << period << 6 << 6;
        QTest::newRow("a byte every 29 s")
            << Reply::trickle(QByteArray(4096, 'x'), byteEvery) << period << 6 << 6;
        QTest::newRow("100 Continue every 29 s")
            << Reply::endlessContinue(byteEvery) << period << 6 << 6;
        QTest::newRow("100 Continue as fast as they go")
            << Reply::endlessContinue(0) << period << 6 << 6;
        // Measured before the bound: 30 readings, 1 submission. Each submission now holds the
        // instance for the bound, 5 periods, and up to the next tick: 5 or 6 in 30.
        QTest::newRow("a byte every 29 s, at a 5 s period")
            << Reply::trickle(QByteArray(4096, 'x'), byteEvery) << 5000 / kScale << 30 << 4;
    }
    void stuckServerSchedule() {
        QFETCH(Reply, reply);
        QFETCH(int, periodMs);
        QFETCH(int, readings);
        QFETCH(int, leastSubmitted);
        useProxy({});
        server.setReply(reply);
        Submitter submitter;
        platform::HttpFetch* http = submitter.http;
        const platform::HttpFetch::Options defaults;
        http->options().connectTimeoutMs = defaults.connectTimeoutMs / kScale;
        http->options().idleTimeoutMs = defaults.idleTimeoutMs / kScale;
        http->options().fetchTimeoutMs = defaults.fetchTimeoutMs / kScale;

        // As the upload switch does: one reading at once, the rest on the timer's ticks.
        platform::Timer submissionTimer;
        submissionTimer.setInterval(periodMs);
        int made = 0;
        QObject::connect(&submissionTimer, &platform::Timer::timeout, [&] {
            submitter.uploader.submit(++made);
            if (made == readings)
                submissionTimer.setEnabled(false);
        });
        submissionTimer.setEnabled(true);
        submitter.uploader.submit(++made);
        QTRY_VERIFY_WITH_TIMEOUT(made == readings, periodMs * readings * 3);
        QTRY_VERIFY_WITH_TIMEOUT(!http->isBusy(), 5000);

        const int started = static_cast<int>(events.count("log: " + texts::kStarted));
        const int notUploaded = static_cast<int>(events.count("log: " + texts::kNotUploaded));
        const int failed = static_cast<int>(events.count("log: " + texts::kFailed));
        qInfo("%d readings at %d ms: %d submitted, %d logged as not submitted", readings, periodMs,
              started, notUploaded);
        QCOMPARE(started + notUploaded, readings);
        QCOMPARE(server.requestCount(), started);
        QCOMPARE(failed, started); // each one ended as a failure, and said so
        QVERIFY2(started >= leastSubmitted, qPrintable(QString::number(started)));
        QCOMPARE(events.size(), started + notUploaded + failed);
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
            << Reply::inPieces(oneBytePieces("v1.02"), 30) << QByteArray() << QString() << 3000
            << "";
        QTest::newRow("reset in the middle of the body")
            << Reply::resetAfter("v1.0") << QByteArray() << QString() << 3000 << "v1.0";
        QTest::newRow("accepts and never answers")
            << Reply::hang() << QByteArray() << QString() << 300 << "error";
        // No version text: it used to become a question a megabyte long.
        QTest::newRow("over the size bound")
            << Reply::huge(3 * kCap, 'v') << QByteArray() << QString() << 3000 << "error";
        Reply bare = Reply::text("v1.03\r\n");
        bare.sendHead = false;
        QTest::newRow("no status line") << bare << QByteArray() << QString() << 3000 << "v1.03\r\n";
    }
    void versionCheck() {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, proxy);
        QFETCH(QString, url);
        QFETCH(int, idleMs);
        QFETCH(QString, box);
        useProxy(proxy);
        server.setReply(reply);
        auto versionFetch = shortFetch();
        versionFetch->options().idleTimeoutMs = idleMs;
        versionFetch->setUrl(url.isEmpty() ? versionCheckUrl() : url);
        QObject::connect(versionFetch.get(), &platform::HttpFetch::done,
                         [](const QByteArray& body) {
                             onVersionAnswer(body, QString::fromLatin1(kVersionText));
                         });
        QObject::connect(versionFetch.get(), &platform::HttpFetch::failed,
                         [] { onVersionCheckFailed(); });

        QElapsedTimer clock;
        clock.start();
        versionFetch->get();
        QTRY_VERIFY_WITH_TIMEOUT(!versionFetch->isBusy(), 10000);
        QVERIFY2(clock.elapsed() < idleMs + 2000, QByteArray::number(clock.elapsed()));
        QTest::qWait(50);
        if (box.isEmpty()) {
            QVERIFY(boxes.isEmpty());
        } else if (box == "error") {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].kind, BoxKind::Error);
            QCOMPARE(boxes[0].text, texts::kVersionError);
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].kind, BoxKind::Question);
            QCOMPARE(boxes[0].text.size(), question(box).size());
            QVERIFY(boxes[0].text == question(box));
        }
        QVERIFY(events.filter(QStringLiteral("log: ")).isEmpty()); // the check logs nothing

        // Idle again: a second fetch on the instance goes out and, equal, shows nothing.
        useProxy({});
        server.setReply(Reply::text(kVersionText));
        server.release();
        boxes.clear();
        const int sent = server.requestCount();
        versionFetch->setUrl(versionCheckUrl());
        versionFetch->get();
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), sent + 1, 5000);
        QTRY_VERIFY(!versionFetch->isBusy());
        QVERIFY(boxes.isEmpty());
    }
};

QTEST_MAIN(TestHttpFaults)
#include "tst_faults_http.moc"
