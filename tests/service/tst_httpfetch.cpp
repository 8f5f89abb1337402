// The HTTP fetch (HttpFetch) against a real server on 127.0.0.1.
#include "httpserver/testhttpserver.h"
#include "platform/http/httpfetch.h"
#include "platform/http/httpmessage.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>
#include <thread>

using platform::HttpFetch;
using testhttp::Reply;
Q_DECLARE_METATYPE(testhttp::Reply)

namespace {

struct Outcome {
    int done = 0;
    int errors = 0;
    QByteArray body;
    bool onUiThread = true;
};

std::unique_ptr<HttpFetch> makeFetch(Outcome& o, quint16 port, const QString& path = "/x") {
    auto f = std::make_unique<HttpFetch>();
    f->options().agent = QStringLiteral("Radex ONE - Halvex interface by Zeltor");
    f->setUrl(QStringLiteral("http://127.0.0.1") + path);
    f->options().port = port;
    QObject::connect(f.get(), &HttpFetch::done, [&o](const QByteArray& body) {
        o.onUiThread &= QThread::currentThread() == qApp->thread();
        ++o.done;
        o.body = body;
    });
    QObject::connect(f.get(), &HttpFetch::failed, [&o] {
        o.onUiThread &= QThread::currentThread() == qApp->thread();
        ++o.errors;
    });
    return f;
}

} // namespace

class TestHttpFetch : public QObject {
    Q_OBJECT
    std::unique_ptr<testhttp::Server> server;

private slots:
    void initTestCase() {
        testhttp::useProxy({});
        qunsetenv("all_proxy");
        qunsetenv("ALL_PROXY");
    }
    void init() { server = std::make_unique<testhttp::Server>(); }
    void cleanup() { server.reset(); }

    void sendsPathUnchangedOverHttp10_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain") << "http://127.0.0.1/halvex.php?a=1&b=%2F"
                               << QByteArray("GET /halvex.php?a=1&b=%2F HTTP/1.0");
        QTest::newRow("upper-case prefix") << "HTTP://127.0.0.1/x" << QByteArray("GET /x HTTP/1.0");
        QTest::newRow("mixed-case prefix") << "hTtP://127.0.0.1/x" << QByteArray("GET /x HTTP/1.0");
        QTest::newRow("no prefix") << "127.0.0.1/x?y=1" << QByteArray("GET /x?y=1 HTTP/1.0");
        QTest::newRow("dot segments")
            << "http://127.0.0.1/a/../b/./c" << QByteArray("GET /a/../b/./c HTTP/1.0");
        QTest::newRow("double slashes")
            << "http://127.0.0.1//d//e" << QByteArray("GET //d//e HTTP/1.0");
        QTest::newRow("slash and scheme in query")
            << "http://127.0.0.1/p?q=a/b&r=http://h/"
            << QByteArray("GET /p?q=a/b&r=http://h/ HTTP/1.0");
        QTest::newRow("host alone") << "http://127.0.0.1" << QByteArray("GET / HTTP/1.0");
    }
    void sendsPathUnchangedOverHttp10() {
        QFETCH(QString, url);
        QFETCH(QByteArray, line);
        Outcome o;
        auto f = makeFetch(o, server->port());
        f->setUrl(url);
        f->get();
        QTRY_COMPARE(o.done, 1);
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(server->requests().at(0).line, line);
    }

    void sendsExactlyTheseHeaders() {
        Outcome o;
        auto f = makeFetch(o, server->port());
        f->get();
        QTRY_COMPARE(o.done, 1);
        QList<QByteArray> got = server->requests().at(0).headers.split('\n');
        got.removeAll("");
        for (QByteArray& h : got)
            h = h.trimmed();
        std::sort(got.begin(), got.end());
        QList<QByteArray> want = {"Accept: */*", "Cache-Control: no-cache",
                                  "Host: 127.0.0.1:" + QByteArray::number(server->port()),
                                  "Pragma: no-cache",
                                  "User-Agent: Radex ONE - Halvex interface by Zeltor"};
        QCOMPARE(got, want);
    }

    void answers_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QByteArray>("body");
        const QByteArray binary("\x00\xff\x80ok<br>\r\n\x00\xc3", 11);
        QTest::newRow("text") << Reply::text("v1.02") << true << QByteArray("v1.02");
        QTest::newRow("404 with a page")
            << Reply::text("<h1>Not found</h1>", 404) << true << QByteArray("<h1>Not found</h1>");
        QTest::newRow("500 with a page") << Reply::text("oops", 500) << true << QByteArray("oops");
        QTest::newRow("binary bytes") << Reply::text(binary) << true << binary;
        QTest::newRow("in pieces")
            << Reply::inPieces({"ab", "cd", "ef"}, 80) << true << QByteArray("abcdef");
        QTest::newRow("reset midway")
            << Reply::resetAfter("partial") << true << QByteArray("partial");
        QTest::newRow("empty 200") << Reply::empty() << false << QByteArray();
        QTest::newRow("empty 404") << Reply::empty(404) << false << QByteArray();
        QTest::newRow("reset before a body") << Reply::resetAfter({}) << false << QByteArray();
        Reply nothing = Reply::empty();
        nothing.sendHead = false;
        QTest::newRow("closed without a word") << nothing << false << QByteArray();
        Reply bare = Reply::text("ok<br>");
        bare.sendHead = false;
        QTest::newRow("no status line") << bare << true << QByteArray("ok<br>");
        QList<QByteArray> interims(platform::http::ResponseReader::kMaxInterimAnswers,
                                   "HTTP/1.1 102 Processing\r\n\r\n");
        Reply afterInterims = Reply::inPieces(interims << "HTTP/1.0 200 OK\r\n\r\nv1.02", 10);
        afterInterims.sendHead = false;
        QTest::newRow("interim answers, then the final one")
            << afterInterims << true << QByteArray("v1.02");
        QTest::newRow("exactly 1 MiB")
            << Reply::huge(1 << 20, 'y') << true << QByteArray(1 << 20, 'y');
        QTest::newRow("3 MiB, capped")
            << Reply::huge(3 << 20, 'z') << true << QByteArray(1 << 20, 'z');
        // Heads of servers that do not close after the body: the fetch ends when the body
        // is complete, long before the 30 s of silence would end it.
        Reply chunked = Reply::inPieces({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "4\r\nv1.0\r\n",
                                         "1;x=y\r\n2\r\n0\r\n\r\n"},
                                        50);
        chunked.sendHead = false;
        chunked.ending = Reply::Ending::Hang;
        QTest::newRow("chunked, connection kept open") << chunked << true << QByteArray("v1.02");
        Reply sized = Reply::inPieces(
            {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nv1.02"}, 0);
        sized.sendHead = false;
        sized.ending = Reply::Ending::Hang;
        QTest::newRow("sized, connection kept open") << sized << true << QByteArray("v1.02");
    }
    void answers() {
        QFETCH(Reply, reply);
        QFETCH(bool, done);
        QFETCH(QByteArray, body);
        server->setReply(reply);
        Outcome o;
        auto f = makeFetch(o, server->port());
        f->get();
        QTRY_COMPARE_WITH_TIMEOUT(o.done + o.errors, 1, 10000);
        QCOMPARE(o.done, done ? 1 : 0);
        QCOMPARE(o.body.size(), body.size());
        QVERIFY(o.body == body);
        QVERIFY(o.onUiThread);
        QVERIFY(!f->isBusy());
        QTest::qWait(100); // no second event follows
        QCOMPARE(o.done + o.errors, 1);
    }

    void refusedConnectionIsAnError() {
        Outcome o;
        auto f = makeFetch(o, testhttp::closedPort());
        f->get();
        QTRY_COMPARE(o.errors, 1);
        QCOMPARE(o.done, 0);
    }

    void startWhileBusySendsNothing() {
        server->setReply(Reply::hang());
        Outcome o;
        auto f = makeFetch(o, server->port());
        f->get();
        QTRY_COMPARE(server->requestCount(), 1);
        QVERIFY(f->isBusy());
        f->get();
        f->get();
        QTest::qWait(200);
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(o.done + o.errors, 0);

        server->release(); // closes without a byte
        QTRY_COMPARE(o.errors, 1);
        QVERIFY(!f->isBusy());
        f->get();
        QTRY_COMPARE(server->requestCount(), 2);
    }

    // The handler may run a modal loop; the instance stays busy until it returns, and another
    // instance's answer is delivered inside that loop.
    void busyUntilHandlerReturned() {
        Outcome second;
        auto other = makeFetch(second, server->port(), "/other");
        int seenInside = -1;
        bool busyInside = false;
        auto f = std::make_unique<HttpFetch>();
        f->setUrl("http://127.0.0.1/first");
        f->options().port = server->port();
        QObject::connect(f.get(), &HttpFetch::done, [&, sender = f.get()](const QByteArray&) {
            if (seenInside >= 0)
                return;
            busyInside = sender->isBusy();
            sender->get(); // dropped
            other->get();
            QEventLoop modal;
            QTimer::singleShot(400, &modal, &QEventLoop::quit);
            modal.exec();
            seenInside = second.done;
        });
        f->get();
        QTRY_VERIFY(seenInside >= 0);
        QVERIFY(busyInside);
        QCOMPARE(seenInside, 1);
        QVERIFY(!f->isBusy());
        QCOMPARE(server->requestCount(), 2);
        QCOMPARE(server->requests().at(1).target(), QByteArray("/other"));
        f->get();
        QTRY_COMPARE(server->requestCount(), 3);
    }

    void settingsCopiedAtStart() {
        server->setReply(Reply::inPieces({"a", "b"}, 200));
        Outcome o;
        auto f = makeFetch(o, server->port(), "/before");
        f->get();
        f->setUrl("http://127.0.0.1/after");
        f->options().port = testhttp::closedPort();
        f->options().agent = "changed";
        QTRY_COMPARE(o.done, 1);
        const testhttp::Request r = server->requests().at(0);
        QCOMPARE(r.target(), QByteArray("/before"));
        QCOMPARE(r.header("User-Agent"), QByteArray("Radex ONE - Halvex interface by Zeltor"));
    }

    // The mended fault: a server that accepts and says nothing used to keep the instance busy
    // for good, so every later start was dropped.
    void silentServerEndsInErrorWithinBound() {
        server->setReply(Reply::hang());
        Outcome o;
        auto f = makeFetch(o, server->port());
        f->options().idleTimeoutMs = 300;
        QElapsedTimer clock;
        clock.start();
        f->get();
        QTRY_COMPARE_WITH_TIMEOUT(o.errors, 1, 5000);
        QVERIFY2(clock.elapsed() >= 290, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        server->setReply(Reply::text("next"));
        f->get();
        QTRY_COMPARE(o.done, 1);
        QCOMPARE(server->requestCount(), 2);
    }

    void silenceAfterPartOfTheBodyKeepsThatPart() {
        Reply r = Reply::text("part");
        r.ending = Reply::Ending::Hang;
        server->setReply(r);
        Outcome o;
        auto f = makeFetch(o, server->port());
        f->options().idleTimeoutMs = 300;
        f->get();
        QTRY_COMPARE_WITH_TIMEOUT(o.done, 1, 5000);
        QCOMPARE(o.body, QByteArray("part"));
    }

    // The bound is on silence, not on the whole transfer.
    void slowButSteadyAnswerIsComplete() {
        server->setReply(Reply::inPieces({"1", "2", "3", "4", "5", "6"}, 150));
        Outcome o;
        auto f = makeFetch(o, server->port());
        f->options().idleTimeoutMs = 400;
        f->get();
        QTRY_COMPARE_WITH_TIMEOUT(o.done + o.errors, 1, 5000);
        QCOMPARE(o.body, QByteArray("123456"));
    }

    // Servers that keep a fetch busy without ever being silent for long, or that accept and
    // never answer: the whole-fetch bound ends each as a failure, even with part of the body
    // in, and the instance takes the next fetch.
    void stuckServersEndAtTheDeadline_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("idleMs");
        QTest::newRow("accepts, never answers") << Reply::hang() << 60000;
        QTest::newRow("a byte every 40 ms") << Reply::trickle(QByteArray(200, 'x'), 40) << 1000;
        Reply partly = Reply::inPieces({"HTTP/1.0 200 OK\r\n\r\nok<br>"}, 40);
        for (char c = 'a'; c <= 'z'; ++c)
            partly.pieces << QByteArray(1, c);
        partly.sendHead = false;
        partly.ending = Reply::Ending::Hang;
        QTest::newRow("part of the body, then a byte every 40 ms") << partly << 1000;
        QTest::newRow("100 Continue every 80 ms") << Reply::endlessContinue(80) << 1000;
    }
    void stuckServersEndAtTheDeadline() {
        QFETCH(Reply, reply);
        QFETCH(int, idleMs);
        server->setReply(reply);
        Outcome o;
        auto f = makeFetch(o, server->port());
        f->options().idleTimeoutMs = idleMs;
        f->options().fetchTimeoutMs = 400;
        QElapsedTimer clock;
        clock.start();
        f->get();
        QTRY_VERIFY_WITH_TIMEOUT(o.done + o.errors == 1, 5000);
        const qint64 took = clock.elapsed();
        QCOMPARE(o.errors, 1);
        QVERIFY2(took >= 400 && took < 1500, qPrintable(QString::number(took)));
        QVERIFY(!f->isBusy());
        server->release();
        server->setReply(Reply::text("next"));
        f->get();
        QTRY_COMPARE(o.done, 1);
        QCOMPARE(o.body, QByteArray("next"));
    }

    // Interim answers without end used to be read for as long as they came, at full speed
    // without a pause; past the cap the fetch fails, long before any time bound.
    void endlessInterimAnswersFail_data() {
        QTest::addColumn<int>("everyMs");
        QTest::newRow("as fast as they go") << 0;
        QTest::newRow("every 20 ms") << 20;
    }
    void endlessInterimAnswersFail() {
        QFETCH(int, everyMs);
        server->setReply(Reply::endlessContinue(everyMs));
        Outcome o;
        auto f = makeFetch(o, server->port());
        QElapsedTimer clock;
        clock.start();
        f->get();
        QTRY_VERIFY_WITH_TIMEOUT(o.done + o.errors == 1, 5000);
        QCOMPARE(o.errors, 1);
        // The cap's answers, each after its pause, came in before the failure.
        QVERIFY2(clock.elapsed() >= everyMs * platform::http::ResponseReader::kMaxInterimAnswers,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // A listener whose accept queue is full drops further connection attempts, like an
    // unreachable host. Either bound ends the attempt.
    void connectIsBounded_data() {
        QTest::addColumn<int>("connectMs");
        QTest::addColumn<int>("fetchMs");
        QTest::newRow("connection bound") << 300 << 60000;
        QTest::newRow("whole-fetch bound") << 60000 << 300;
    }
    void connectIsBounded() {
        QFETCH(int, connectMs);
        QFETCH(int, fetchMs);
        const testhttp::FullListener full;
        Outcome o;
        auto f = makeFetch(o, full.port());
        f->options().connectTimeoutMs = connectMs;
        f->options().fetchTimeoutMs = fetchMs;
        f->options().idleTimeoutMs = 60000;
        QElapsedTimer clock;
        clock.start();
        f->get();
        QTRY_COMPARE_WITH_TIMEOUT(o.errors, 1, 5000);
        QVERIFY2(clock.elapsed() >= 290, qPrintable(QString::number(clock.elapsed())));
    }

    void abandonedWhileRunning() {
        server->setReply(Reply::hang());
        Outcome o;
        auto f = makeFetch(o, server->port());
        f->get();
        QTRY_COMPARE(server->requestCount(), 1);
        QElapsedTimer clock;
        clock.start();
        f.reset();
        QVERIFY2(clock.elapsed() < 50, qPrintable(QString::number(clock.elapsed())));
        server->release();
        QTest::qWait(300);
        QCOMPARE(o.done + o.errors, 0);
    }

    // The worker has its answer and waits for the user-interface thread when the instance goes.
    void abandonedWhileHandingOver() {
        Outcome o;
        auto f = makeFetch(o, server->port());
        f->get();
        // Hold the thread without taking events until the worker has long had its answer.
        for (int i = 0; i < 200 && server->requestCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QCOMPARE(server->requestCount(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        f.reset();
        QTest::qWait(200);
        QCOMPARE(o.done + o.errors, 0);
        // The hand-off did not wedge anything: a new instance works.
        auto g = makeFetch(o, server->port());
        g->get();
        QTRY_COMPARE(o.done, 1);
    }

    // The program ends at once, no event fires, and nothing crashes on the way out, whether the
    // worker is still in its transfer or waiting to hand its answer over.
    void programEndsWithAFetchInFlight_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Reply>("reply");
        QTest::newRow("transfer running") << "running" << Reply::hang();
        QTest::newRow("answer waiting") << "handing-over" << Reply::text("late");
    }
    void programEndsWithAFetchInFlight() {
        QFETCH(QString, mode);
        QFETCH(Reply, reply);
        server->setReply(reply);
        QProcess program;
        QElapsedTimer clock;
        clock.start();
        program.start(FETCH_AT_EXIT, {mode, QString::number(server->port())});
        QVERIFY(program.waitForFinished(5000));
        QVERIFY2(clock.elapsed() < 2000,
                 qPrintable(QString::number(clock.elapsed()))); // 500 ms own
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QByteArray out = program.readAllStandardOutput();
        QVERIFY2(!out.contains("event"), out.constData());
        QCOMPARE(server->requestCount(), 1);
    }

    void handlerMayDeleteItsSender() {
        Outcome o;
        HttpFetch* f = makeFetch(o, server->port()).release();
        QObject::disconnect(f, &HttpFetch::done, nullptr, nullptr); // this handler instead
        QObject::connect(f, &HttpFetch::done, [&o, sender = f](const QByteArray&) {
            delete sender;
            ++o.done;
        });
        f->get();
        QTRY_COMPARE(o.done, 1);
    }

    void reachesTheServerThroughTheEnvironmentProxy() {
        testhttp::useProxy(server->proxyUrl());
        Outcome o;
        auto f = makeFetch(o, 80);
        f->setUrl("http://halvex.invalid/info/ver.php?id=8");
        f->get();
        QTRY_COMPARE(o.done + o.errors, 1);
        testhttp::useProxy({});
        QCOMPARE(o.done, 1);
        QCOMPARE(server->requests().at(0).line,
                 QByteArray("GET http://halvex.invalid/info/ver.php?id=8 HTTP/1.0"));
    }
};

QTEST_MAIN(TestHttpFetch)
#include "tst_httpfetch.moc"
