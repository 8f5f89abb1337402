// Submissions end to end: the uploader's submissions through the real fetch, the environment proxy
// and a server on 127.0.0.1 standing in for the service, back to the answer handlers.
#include "buildconfig.h"
#include "common/addlog.h"
#include "device/radex.h"
#include "httpserver/testhttpserver.h"
#include "platform/http/httpfetch.h"
#include "service/uploader.h"
#include "settings/settings.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/programtexts.h"
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <limits>

using testhttp::Reply;
Q_DECLARE_METATYPE(testhttp::Reply)

namespace {
const QByteArray kHost = HALVEX_SERVICE_HOST;
} // namespace

class TestSubmission : public QObject {
    Q_OBJECT
    testhttp::Server server;
    // A fresh set per case; the settings are never opened (the credentials are the typed ones).
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Radex> radex;
    std::unique_ptr<Uploader> uploader;
    platform::HttpFetch* http = nullptr;
    QString user = "user";
    QString password = "pw";
    QStringList events; // "log: <message>" and "box: <text>", in the order they happened
    QStringList fullLines;
    std::function<BoxAnswer(const BoxRequest&)> onBox;
    BoxRecorder recorder{[this](const BoxRequest& box) {
        events << "box: " + box.text;
        return onBox ? onBox(box) : BoxAnswer::Ok;
    }};

    QStringList logs() const {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith("log: "))
                out << e.mid(5);
        return out;
    }
    int countOf(const QString& event) const { return static_cast<int>(events.count(event)); }
    int answered() const {
        return countOf("log: " + texts::kOk) + countOf("log: " + texts::kFailed);
    }

    void upload(Count count) {
        uploader->setCredentials(Uploader::Credentials{user, password});
        uploader->submit(count);
    }
    void checkCredentials(Count count) {
        uploader->setCredentials(Uploader::Credentials{user, password});
        uploader->submitForCredentialsCheck(
            Reading{QDateTime::currentDateTimeUtc(), count, {}, {}});
    }
    // A confirmed submission before the case proper; its requests and events are forgotten.
    QDateTime confirmOnce() {
        const QDateTime before = QDateTime::currentDateTime();
        server.setReply(Reply::text("ok<br>"));
        upload(1);
        if (!QTest::qWaitFor([&] { return uploader->isConfirmed() && !http->isBusy(); }))
            return {};
        events.clear();
        server.clearRequests();
        return uploader->lastUploadTime() >= before ? uploader->lastUploadTime() : QDateTime();
    }

private slots:
    void initTestCase() {
        testhttp::useProxy(server.proxyUrl());
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        setLogSink([this](const QString& line) {
            fullLines << line;
            events << "log: " + line.section(QStringLiteral(" | "), 1);
        });
    }
    void cleanupTestCase() { setLogSink({}); }

    void init() {
        events.clear();
        onBox = {};
        recorder.boxes.clear();
        user = "user";
        password = "pw";
        server.setReply(Reply::text("ok<br>"));
        server.clearRequests();
        settings = std::make_unique<Settings>(QString());
        radex = std::make_unique<Radex>();
        uploader = std::make_unique<Uploader>(*settings, *radex);
        http = &uploader->submissionFetch();
    }
    void cleanup() {
        http = nullptr;
        uploader.reset();
        radex.reset();
        settings.reset();
        server.release();
        // The password never reaches the log, whatever happened.
        for (const QString& line : std::as_const(fullLines)) {
            QVERIFY2(!line.contains("halvex.php") && !line.contains("password="), qPrintable(line));
            if (password.size() >= 4)
                QVERIFY2(!line.contains(password), qPrintable(line));
        }
        fullLines.clear();
    }

    void requestCarriesEncodedQuery_data() {
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("plain") << "alice"
                               << "secret" << 42
                               << QByteArray("user=alice&password=secret&unit=CPM&value=42");
        QTest::newRow("space") << "John Smith"
                               << "pw" << 7
                               << QByteArray("user=John%20Smith&password=pw&unit=CPM&value=7");
        QTest::newRow("query characters") << "a&b=c/d"
                                          << "x?y#z" << 15
                                          << QByteArray("user=a%26b%3Dc%2Fd&password=x%3Fy%23z"
                                                        "&unit=CPM&value=15");
#ifdef Q_OS_WIN
        // The bytes of the system's ANSI code page, as the settings file holds them (1252 in
        // the test prefix).
        QTest::newRow("non-ASCII, ANSI code page bytes")
            << QString::fromUtf8("J\u00f6rg\u20ac") << "p\u00e4ss" << 1
            << QByteArray("user=J%F6rg%80&password=p%E4ss&unit=CPM&value=1");
#else
        QTest::newRow("non-ASCII, UTF-8 bytes")
            << QString::fromUtf8("J\u00f6rg\u20ac") << "p\u00e4ss" << 1
            << QByteArray("user=J%C3%B6rg%E2%82%AC&password=p%C3%A4ss"
                          "&unit=CPM&value=1");
#endif
        QTest::newRow("unreserved stay")
            << "A-z_0.9~"
            << "%+" << 3 << QByteArray("user=A-z_0.9~&password=%25%2B&unit=CPM&value=3");
        QTest::newRow("kept as entered")
            << " pad "
            << "" << 0 << QByteArray("user=%20pad%20&password=&unit=CPM&value=0");
        QTest::newRow("negative") << "u"
                                  << "p" << -5 << QByteArray("user=u&password=p&unit=CPM&value=-5");
        QTest::newRow("int min") << "u"
                                 << "p" << std::numeric_limits<int>::min()
                                 << QByteArray("user=u&password=p&unit=CPM&value=-2147483648");
        QTest::newRow("int max") << "u"
                                 << "p" << std::numeric_limits<int>::max()
                                 << QByteArray("user=u&password=p&unit=CPM&value=2147483647");
    }
    void requestCarriesEncodedQuery() {
        QFETCH(QString, userName);
        QFETCH(QString, pass);
        QFETCH(int, count);
        QFETCH(QByteArray, query);
        user = userName;
        password = pass;
        upload(count);
        QCOMPARE(logs(), QStringList{texts::kStarted});
        QTRY_COMPARE(answered(), 1);
        QCOMPARE(server.requestCount(), 1);
        const testhttp::Request r = server.requests().at(0);
        QCOMPARE(r.line,
                 "GET http://" + kHost + "/halvex.php?function=submit&" + query + " HTTP/1.0");
        QCOMPARE(r.header("User-Agent"), texts::kAgent.toLatin1());
        QCOMPARE(r.header("Accept"), QByteArray("*/*"));
        QCOMPARE(r.header("Pragma"), QByteArray("no-cache"));
        QCOMPARE(r.header("Cache-Control"), QByteArray("no-cache"));
        QCOMPARE(r.header("Host"), kHost);
    }

    void answers_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("uploadedBefore");
        QTest::addColumn<QStringList>("after"); // events after the start line
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<bool>("stamped");
        const QString ok = "log: " + texts::kOk;
        const QString refused = "box: " + texts::kRefused;
        const QString refusedLog = "log: " + texts::kRefusedLog;
        const QString failed = "log: " + texts::kFailed;
        const QString unexpected = "log: " + texts::kUnexpected;
        QTest::newRow("confirmation")
            << Reply::text("ok<br>") << false << QStringList{ok} << true << true;
        QTest::newRow("capitals") << Reply::text("<p>OK<BR></p>") << false << QStringList{ok}
                                  << true << true;
        QTest::newRow("mixed case")
            << Reply::text("Ok<bR>") << false << QStringList{ok} << true << true;
        // An answer with neither marker used to leave no trace; now it logs one line and
        // changes nothing else.
        QTest::newRow("ok without tag")
            << Reply::text("ok") << true << QStringList{unexpected} << true << false;
        QTest::newRow("ok, other tag")
            << Reply::text("ok<br/>ok <br>") << false << QStringList{unexpected} << false << false;
        // A refusal used to show only its box; it is logged first, so the log holds it while
        // the box is open.
        QTest::newRow("refusal") << Reply::text("Password incorrect") << true
                                 << QStringList{refusedLog, refused} << false << false;
        QTest::newRow("refusal, capitals") << Reply::text("INCORRECT") << true
                                           << QStringList{refusedLog, refused} << false << false;
        QTest::newRow("both markers") << Reply::text("incorrect ok<br>") << true
                                      << QStringList{refusedLog, refused, ok} << true << true;
        QTest::newRow("both, confirmation first")
            << Reply::text("OK<br> incorrect") << false << QStringList{refusedLog, refused, ok}
            << true << true;
        QTest::newRow("404 page") << Reply::text("<h1>404 Not Found</h1>", 404) << true
                                  << QStringList{unexpected} << true << false;
        QTest::newRow("500 page") << Reply::text("<h1>Internal Server Error</h1>", 500) << true
                                  << QStringList{unexpected} << true << false;
        QTest::newRow("proxy's 407 page")
            << Reply::text("<html><h1>407 Proxy Authentication Required</h1></html>", 407) << true
            << QStringList{unexpected} << true << false;
        QTest::newRow("junk") << Reply::text(QByteArray("\x00\x13\xfe\x7f", 4)) << false
                              << QStringList{unexpected} << false << false;
        QTest::newRow("404 page with marker")
            << Reply::text("ok<br>", 404) << false << QStringList{ok} << true << true;
        QTest::newRow("empty body")
            << Reply::empty() << true << QStringList{failed} << true << false;
        QTest::newRow("reset, nothing came")
            << Reply::resetAfter({}) << false << QStringList{failed} << false << false;
        QTest::newRow("reset inside the marker")
            << Reply::resetAfter("ok<b") << false << QStringList{unexpected} << false << false;
        QTest::newRow("marker in a later piece")
            << Reply::inPieces({"ok", "<b", "r>"}, 50) << false << QStringList{ok} << true << true;
        // Answers without a status line used to count as no answer at all.
        Reply bare = Reply::text("ok<br>");
        bare.sendHead = false;
        QTest::newRow("marker alone, no status line")
            << bare << false << QStringList{ok} << true << true;
        Reply bareRefusal = Reply::text("Incorrect password");
        bareRefusal.sendHead = false;
        QTest::newRow("refusal alone, no status line")
            << bareRefusal << true << QStringList{refusedLog, refused} << false << false;
    }
    void answers() {
        QFETCH(Reply, reply);
        QFETCH(bool, uploadedBefore);
        QFETCH(QStringList, after);
        QFETCH(bool, uploaded);
        QFETCH(bool, stamped);
        const QDateTime earlier = uploadedBefore ? confirmOnce() : QDateTime();
        QCOMPARE(earlier.isValid(), uploadedBefore);
        server.setReply(reply);
        bool uploadedAtBox = !uploadedBefore;
        const QList<BoxRequest>& boxes = recorder.boxes;
        onBox = [&](const BoxRequest&) {
            uploadedAtBox = uploader->isConfirmed();
            return BoxAnswer::Ok;
        };
        const QDateTime before = QDateTime::currentDateTime();
        upload(12);
        QTRY_VERIFY(!http->isBusy());
        QTest::qWait(50);
        QCOMPARE(events, QStringList{"log: " + texts::kStarted} + after);
        QCOMPARE(uploader->isConfirmed(), uploaded);
        for (const BoxRequest& box : boxes) {
            QCOMPARE(box.kind, BoxKind::Error);
            QCOMPARE(box.title, QStringLiteral("Error"));
        }
        if (!boxes.isEmpty())
            QCOMPARE(uploadedAtBox, uploadedBefore); // cleared only once the box was closed
        const QDateTime last = uploader->lastUploadTime();
        if (stamped) {
            QVERIFY(last >= before && last <= QDateTime::currentDateTime());
            QCOMPARE(last.timeSpec(), Qt::LocalTime);
        } else {
            QCOMPARE(last, earlier);
        }
        QVERIFY(!uploader->credentialsCheckPending());
    }

    // A failed credentials check after a confirmation: still confirmed, the check still pending.
    void failureKeepsState() {
        const QDateTime stamp = confirmOnce();
        QVERIFY(stamp.isValid());
        server.setReply(Reply::empty());
        checkCredentials(5);
        QTRY_COMPARE(countOf("log: " + texts::kFailed), 1);
        QVERIFY(uploader->isConfirmed());
        QVERIFY(uploader->credentialsCheckPending());
        QCOMPARE(uploader->lastUploadTime(), stamp);
    }

    // It used to log "[INFO] Upload started." for each and send nothing: now each says it was
    // not uploaded.
    void startWhileUnansweredSendsNothing() {
        server.setReply(Reply::hang());
        upload(1);
        QTRY_COMPARE(server.requestCount(), 1);
        upload(2);
        upload(3);
        QTest::qWait(200);
        QCOMPARE(logs(), (QStringList{texts::kStarted, texts::kNotUploaded, texts::kNotUploaded}));
        QCOMPARE(server.requestCount(), 1);
        QVERIFY(server.requests().at(0).line.contains("value=1 "));
    }

    // A period tick while the refusal box is open finds the fetch busy.
    void startWhileRefusalBoxOpenSendsNothing() {
        server.setReply(Reply::text("incorrect"));
        int requestsDuringBox = -1;
        onBox = [&](const BoxRequest&) {
            upload(99);
            QEventLoop modal; // as the real box would, it keeps taking events
            QTimer::singleShot(300, &modal, &QEventLoop::quit);
            modal.exec();
            requestsDuringBox = server.requestCount();
            return BoxAnswer::Ok;
        };
        QVERIFY(confirmOnce().isValid());
        server.setReply(Reply::text("incorrect"));
        upload(1);
        QTRY_COMPARE(requestsDuringBox, 1);
        QTRY_VERIFY(!http->isBusy());
        QVERIFY(!uploader->isConfirmed());
        QCOMPARE(events, (QStringList{"log: " + texts::kStarted, "log: " + texts::kRefusedLog,
                                      "box: " + texts::kRefused, "log: " + texts::kNotUploaded}));

        onBox = {};
        server.setReply(Reply::text("ok<br>"));
        upload(2);
        QTRY_VERIFY(uploader->isConfirmed());
        QCOMPARE(server.requestCount(), 2);
        QVERIFY(server.requests().at(1).line.contains("value=2 "));
    }

    // The check sends the reading made for it; a refusal leaves it pending, and the next
    // confirmation, from an ordinary submission, reports the configuration as correct once.
    void credentialsCheckAcrossRefusalAndConfirmation() {
        bool credCheckAtBox = true;
        BoxRequest configured{BoxKind::Error, {}, {}};
        onBox = [&](const BoxRequest& box) {
            if (box.text == texts::kConfigured) {
                credCheckAtBox = uploader->credentialsCheckPending();
                configured = box;
            }
            return BoxAnswer::Ok;
        };
        server.setReply(Reply::text("incorrect"));
        checkCredentials(41);
        QVERIFY(uploader->credentialsCheckPending());
        QTRY_COMPARE(countOf("box: " + texts::kRefused), 1);
        QTRY_VERIFY(!http->isBusy());
        QVERIFY(uploader->credentialsCheckPending());
        QVERIFY(server.requests().at(0).line.endsWith("&unit=CPM&value=41 HTTP/1.0"));
        QCOMPARE(countOf("box: " + texts::kConfigured), 0);

        server.setReply(Reply::text("ok<br>"));
        upload(33);
        QTRY_COMPARE(countOf("box: " + texts::kConfigured), 1);
        QVERIFY(!credCheckAtBox); // cleared before the box
        QCOMPARE(configured.kind, BoxKind::Information);
        QCOMPARE(configured.title, QStringLiteral("Information"));
        QVERIFY(!uploader->credentialsCheckPending());
        QVERIFY(uploader->isConfirmed());
        const int okBefore = events.indexOf("log: " + texts::kOk);
        QVERIFY(okBefore >= 0 && okBefore < events.indexOf("box: " + texts::kConfigured));

        QTRY_VERIFY(!http->isBusy());
        upload(34);
        QTRY_COMPARE(countOf("log: " + texts::kOk), 2);
        QCOMPARE(countOf("box: " + texts::kConfigured), 1);
    }

    void confirmedCheckShowsBoxOnce() {
        checkCredentials(41);
        QTRY_COMPARE(countOf("box: " + texts::kConfigured), 1);
        QCOMPARE(events, (QStringList{"log: " + texts::kStarted, "log: " + texts::kOk,
                                      "box: " + texts::kConfigured}));
        QVERIFY(!uploader->credentialsCheckPending());
    }

    // The mended fault: a service that accepts and never answers no longer stops all later
    // submissions. The bound is shortened here; the fetch's default is 30 s.
    void silentServiceDoesNotBlockLaterSubmissions() {
        server.setReply(Reply::hang());
        http->options().idleTimeoutMs = 300;
        upload(1);
        QTRY_COMPARE_WITH_TIMEOUT(countOf("log: " + texts::kFailed), 1, 5000);
        server.setReply(Reply::text("ok<br>"));
        upload(2);
        QTRY_COMPARE(countOf("log: " + texts::kOk), 1);
        QCOMPARE(server.requestCount(), 2);
    }

    // The other mended fault: an endless answer is cut at the cap and judged on what arrived.
    void oversizedAnswerIsCut() {
        QByteArray body(3 << 20, 'x');
        body.replace(0, 6, "ok<br>");
        body.replace(body.size() - 9, 9, "incorrect"); // beyond the cap: never seen
        server.setReply(Reply::text(body));
        upload(1);
        QTRY_COMPARE_WITH_TIMEOUT(countOf("log: " + texts::kOk), 1, 10000);
        QCOMPARE(countOf("box: " + texts::kRefused), 0);
        QVERIFY(uploader->isConfirmed());
    }

    // A server may echo the request, password and address included: nothing of an answer's
    // body reaches the log (the cleanup looks at every line).
    void echoedRequestIsNotLogged_data() {
        QTest::addColumn<QByteArray>("marker");
        QTest::addColumn<QString>("line");
        QTest::newRow("no marker") << QByteArray() << texts::kUnexpected;
        QTest::newRow("refusal") << QByteArray(" incorrect") << texts::kRefusedLog;
    }
    void echoedRequestIsNotLogged() {
        QFETCH(QByteArray, marker);
        QFETCH(QString, line);
        password = "s3cret-Pa55";
        server.setResponder([marker](const testhttp::Request& r) {
            return Reply::text("You sent: " + r.line + marker);
        });
        upload(8);
        QTRY_COMPARE(countOf("log: " + line), 1);
        QVERIFY(server.requests().at(0).line.contains("password=s3cret-Pa55&"));
    }

    void serviceUnreachableIsLogged() {
        testhttp::useProxy("http://127.0.0.1:1");
        upload(1);
        QTRY_COMPARE(countOf("log: " + texts::kFailed), 1);
        testhttp::useProxy(server.proxyUrl());
        QCOMPARE(server.requestCount(), 0);
    }
};

QTEST_MAIN(TestSubmission)
#include "tst_submission.moc"
