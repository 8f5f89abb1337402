// The start-up version check through the real HTTP fetch and the environment proxy.
#include "buildconfig.h"
#include "common/program.h"
#include "device/radex.h"
#include "httpserver/testhttpserver.h"
#include "platform/http/httpfetch.h"
#include "platform/shellopen/shellopen.h"
#include "platform/timer/timer.h"
#include "service/submission.h"
#include "service/uploader.h"
#include "service/versioncheck.h"
#include "settings/settings.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/programtexts.h"
#include <QEventLoop>
#include <QTest>
#include <QTimer>

using testhttp::Reply;
Q_DECLARE_METATYPE(testhttp::Reply)

namespace {
const QByteArray kMaker = HALVEX_MAKER_HOST;
const QString kError = QStringLiteral("<the error box>");
} // namespace

class TestVersionCheck : public QObject {
    Q_OBJECT
    testhttp::Server server;
    std::unique_ptr<platform::HttpFetch> versionFetch;
    std::unique_ptr<platform::Timer> versionCheckTimer;
    QStringList opened;
    BoxAnswer answer = BoxAnswer::No;
    std::function<void()> whileBoxOpen;
    BoxRecorder recorder{[this](const BoxRequest& box) {
        if (whileBoxOpen)
            whileBoxOpen();
        return box.kind == BoxKind::Question ? answer : BoxAnswer::Ok;
    }};
    QList<BoxRequest>& boxes = recorder.boxes;

    // As the main window creates them: upd running, versionFetch aimed at the version endpoint.
    void createWindowParts() {
        versionFetch = std::make_unique<platform::HttpFetch>();
        versionFetch->options().agent = texts::kAgent;
        versionFetch->setUrl(versionCheckUrl());
        QObject::connect(versionFetch.get(), &platform::HttpFetch::done,
                         [](const QByteArray& body) {
                             onVersionAnswer(body, QString::fromLatin1(kVersionText));
                         });
        QObject::connect(versionFetch.get(), &platform::HttpFetch::failed,
                         [] { onVersionCheckFailed(); });
        versionCheckTimer = std::make_unique<platform::Timer>();
        versionCheckTimer->setInterval(1000);
        QObject::connect(versionCheckTimer.get(), &platform::Timer::timeout,
                         [this] { onVersionCheckTimeout(*versionCheckTimer, *versionFetch); });
        versionCheckTimer->setEnabled(true);
    }

private slots:
    void initTestCase() {
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        platform::setShellOpenSeam([this](const QString& url) { opened << url; });
    }
    void cleanupTestCase() { platform::setShellOpenSeam({}); }
    void init() {
        testhttp::useProxy(server.proxyUrl());
        boxes.clear();
        opened.clear();
        answer = BoxAnswer::No;
        whileBoxOpen = {};
        server.clearRequests();
        createWindowParts();
    }
    void cleanup() {
        versionCheckTimer.reset();
        versionFetch.reset();
        server.release();
    }

    void addresses() {
        QCOMPARE(versionCheckUrl(), "http://" + QString(kMaker) + "/info/ver.php?id=8");
        QCOMPARE(downloadPageUrl(), "http://" + QString(kMaker) + "/system3/downloads/");
    }

    // upd ticks once, about a second after start; exactly one request per program run.
    void oneRequestPerStart() {
        server.setReply(Reply::text(kVersionText));
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 3000);
        QVERIFY(!versionCheckTimer->isEnabled());
        QTest::qWait(1300); // a second tick would fall in here
        QCOMPARE(server.requestCount(), 1);
        const testhttp::Request r = server.requests().at(0);
        QCOMPARE(r.line, "GET http://" + kMaker + "/info/ver.php?id=8 HTTP/1.0");
        QCOMPARE(r.header("User-Agent"), texts::kAgent.toLatin1());
        QCOMPARE(r.header("Accept"), QByteArray("*/*"));
        QCOMPARE(r.header("Pragma"), QByteArray("no-cache"));
        QVERIFY(boxes.isEmpty());
    }

    void answers_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("available"); // empty: no question; kError: the error box
        QTest::newRow("equal") << Reply::text("v1.02") << QString();
        QTest::newRow("older") << Reply::text("v1.01") << "v1.01";
        QTest::newRow("newer") << Reply::text("v1.10") << "v1.10";
        QTest::newRow("other letter case") << Reply::text("V1.02") << "V1.02";
        QTest::newRow("trailing CR LF") << Reply::text("v1.02\r\n") << "v1.02\r\n";
        QTest::newRow("trailing LF") << Reply::text("v1.02\n") << "v1.02\n";
        QTest::newRow("leading blank") << Reply::text(" v1.02") << " v1.02";
        QTest::newRow("prefix only") << Reply::text("v1.0") << "v1.0";
        QTest::newRow("404 page") << Reply::text("<h1>Not Found</h1>", 404) << "<h1>Not Found</h1>";
        QTest::newRow("32 characters")
            << Reply::text(QByteArray(32, '9')) << QString(32, QLatin1Char('9'));
        QTest::newRow("one line, 32 characters and CR LF")
            << Reply::text(QByteArray(32, '9') + "\r\n") << QString(32, QLatin1Char('9')) + "\r\n";
        // Only one short line of printable text is a version; anything else used to be put
        // into the question whole (a 20 KB page made a box taller than the screen).
        QTest::newRow("bytes beyond ASCII") << Reply::text("v1.03\xe9\xff") << kError;
        QTest::newRow("NUL inside") << Reply::text(QByteArray("v1.02\0x", 7)) << kError;
        QTest::newRow("tab inside") << Reply::text("v1.03\tbeta") << kError;
        QTest::newRow("33 characters") << Reply::text(QByteArray(33, '9')) << kError;
        QTest::newRow("two lines") << Reply::text("v1.03\r\nv1.04") << kError;
        QTest::newRow("two line breaks") << Reply::text("v1.03\r\n\r\n") << kError;
        QTest::newRow("a line break alone") << Reply::text("\r\n") << kError;
        QByteArray page = "<html><body>\r\n";
        while (page.size() < 20 * 1024)
            page += "<p>Lorem ipsum dolor sit amet.</p>\r\n";
        QTest::newRow("20 KB page") << Reply::text(page + "</body></html>") << kError;
        QTest::newRow("1 MiB") << Reply::huge(1 << 20, 'v') << kError;
    }
    void answers() {
        QFETCH(Reply, reply);
        QFETCH(QString, available);
        server.setReply(reply);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 3000);
        QTRY_VERIFY(!versionFetch->isBusy());
        if (available.isEmpty()) {
            QVERIFY(boxes.isEmpty());
            return;
        }
        QCOMPARE(boxes.size(), 1);
        if (available == kError) {
            QCOMPARE(boxes.at(0).kind, BoxKind::Error);
            QCOMPARE(boxes.at(0).title, QStringLiteral("Error"));
            QCOMPARE(boxes.at(0).text, texts::kVersionError);
            return;
        }
        QCOMPARE(boxes.at(0).kind, BoxKind::Question);
        QCOMPARE(boxes.at(0).title, QStringLiteral("Information"));
        QCOMPARE(boxes.at(0).text, "Your version: v1.02\r\nAvailable : " + available +
                                       "\r\n\r\nNew version available, download now?");
        QVERIFY(opened.isEmpty()); // No was chosen
    }

    void yesOpensDownloadPage() {
        answer = BoxAnswer::Yes;
        server.setReply(Reply::text("v2.00"));
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 3000);
        QCOMPARE(opened.at(0), "http://" + QString(kMaker) + "/system3/downloads/");
        QCOMPARE(server.requestCount(), 1); // opening the page is the browser's business
    }

    void failures_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("proxy");
        QTest::newRow("empty answer") << Reply::empty() << QByteArray();
        QTest::newRow("empty 404") << Reply::empty(404) << QByteArray();
        QTest::newRow("no network") << Reply::empty() << QByteArray("http://127.0.0.1:1");
    }
    void failures() {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, proxy);
        server.setReply(reply);
        if (!proxy.isEmpty())
            testhttp::useProxy(proxy);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 3000);
        QCOMPARE(boxes.at(0).kind, BoxKind::Error);
        QCOMPARE(boxes.at(0).title, QStringLiteral("Error"));
        QCOMPARE(boxes.at(0).text, texts::kVersionError);
        QTest::qWait(1300); // no second attempt
        QCOMPARE(boxes.size(), 1);
        QVERIFY(opened.isEmpty());
        QCOMPARE(server.requestCount(), proxy.isEmpty() ? 1 : 0);
    }

    // The question box does not hold up submissions: one goes out, is answered and shows its
    // own box on top while the question is still open.
    void submissionRunsWhileQuestionIsOpen() {
        server.setResponder([](const testhttp::Request& r) {
            return r.target().contains("/info/ver.php") ? Reply::text("v1.03")
                                                        : Reply::text("incorrect");
        });
        Settings settings{QString()};
        Radex radex;
        Uploader uploader(settings, radex);
        uploader.setCredentials(Uploader::Credentials{"u", "p"});
        whileBoxOpen = [&] {
            if (boxes.size() != 1)
                return;
            uploader.submit(5);
            QEventLoop modal;
            QTimer::singleShot(3000, &modal, &QEventLoop::quit);
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &modal, [&] {
                if (boxes.size() == 2)
                    modal.quit();
            });
            poll.start(10);
            modal.exec();
        };
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, 5000);
        QCOMPARE(boxes.at(0).kind, BoxKind::Question);
        QCOMPARE(boxes.at(1).text, texts::kRefused);
        QTRY_VERIFY(!versionFetch->isBusy());
    }
};

QTEST_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
