// The HTTP/1.0 exchange on its own: which request goes out for an address and a proxy
// setting, and what is taken as the body of an answer, however it is cut into pieces.
#include "platform/http/httpmessage.h"
#include <QTest>

using namespace platform::http;

class TestHttpMessage : public QObject {
    Q_OBJECT
private slots:
    void addresses_data();
    void addresses();
    void proxies_data();
    void proxies();
    void bypass_data();
    void bypass();
    void requests();
    void answers_data();
    void answers();
};

void TestHttpMessage::addresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::newRow("query kept as written")
        << "http://halvex.example/halvex.php?a=1&b=%2F" << true << "halvex.example"
        << "/halvex.php?a=1&b=%2F";
    QTest::newRow("port in the address gives way") << "http://h:8080/x" << true << "h"
                                                   << "/x";
    QTest::newRow("query right after the host") << "h?x=1" << true << "h"
                                                << "/?x=1";
    QTest::newRow("fragment stays behind") << "http://h/p?q#top" << true << "h"
                                           << "/p?q";
    QTest::newRow("IPv6 address") << "http://[::1]:81/v" << true << "[::1]"
                                  << "/v";
    QTest::newRow("no host") << "http:///x" << false << ""
                             << "";
    QTest::newRow("space in the path") << "http://h/a b" << false << ""
                                       << "";
    QTest::newRow("line break in the path") << "http://h/a\r\nX-Injected: 1" << false << ""
                                            << "";
    QTest::newRow("tab in the host") << "http://h\t/x" << false << ""
                                     << "";
    QTest::newRow("bad port") << "http://h:99999/x" << false << ""
                              << "";
}

void TestHttpMessage::addresses() {
    QFETCH(QString, address);
    QFETCH(bool, usable);
    QFETCH(QString, host);
    QFETCH(QString, path);
    Target t;
    QCOMPARE(parseAddress(address.toStdString(), 8123, &t), usable);
    if (usable) {
        QCOMPARE(QString::fromStdString(t.host), host);
        QCOMPARE(QString::fromStdString(t.path), path);
        QCOMPARE(t.port, 8123); // the port setting wins
    }
}

void TestHttpMessage::proxies_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("credentials");
    QTest::newRow("host and port") << "proxy.lan:3128" << true << "proxy.lan" << 3128 << "";
    QTest::newRow("scheme and slash")
        << "HTTP://proxy.lan:8080/" << true << "proxy.lan" << 8080 << "";
    QTest::newRow("no port") << "http://proxy.lan" << true << "proxy.lan" << 1080 << "";
    QTest::newRow("credentials, percent-encoded")
        << "http://me:p%40ss%3Aw@10.0.0.1:3128" << true << "10.0.0.1" << 3128 << "me:p@ss:w";
    QTest::newRow("IPv6") << "http://[fd00::1]:3128" << true << "[fd00::1]" << 3128 << "";
    QTest::newRow("socks is not spoken") << "socks5://proxy.lan:1080" << false << "" << 0 << "";
    QTest::newRow("nothing but a scheme") << "http://" << false << "" << 0 << "";
}

void TestHttpMessage::proxies() {
    QFETCH(QString, setting);
    QFETCH(bool, usable);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, credentials);
    Proxy p;
    QCOMPARE(parseProxy(setting.toStdString(), &p), usable);
    if (usable) {
        QCOMPARE(QString::fromStdString(p.host), host);
        QCOMPARE(p.port, port);
        QCOMPARE(QString::fromStdString(p.credentials), credentials);
    }
}

void TestHttpMessage::bypass_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("direct");
    QTest::newRow("empty list") << "halvex.example"
                                << "" << false;
    QTest::newRow("star") << "halvex.example"
                          << "*" << true;
    QTest::newRow("same name, other case") << "Halvex.Example"
                                           << "halvex.example" << true;
    QTest::newRow("subdomain") << "api.halvex.example"
                               << "halvex.example" << true;
    QTest::newRow("leading dot") << "api.halvex.example"
                                 << " localhost, .halvex.example" << true;
    QTest::newRow("not a suffix at a dot") << "nothalvex.example"
                                           << "halvex.example" << false;
    QTest::newRow("address") << "127.0.0.1"
                             << "10.0.0.1,127.0.0.1" << true;
    QTest::newRow("address range") << "10.1.2.3"
                                   << "192.168.0.0/16,10.0.0.0/8" << true;
    QTest::newRow("outside the range") << "11.1.2.3"
                                       << "10.0.0.0/8" << false;
    QTest::newRow("IPv6 address") << "[::1]"
                                  << "::1" << true;
}

void TestHttpMessage::bypass() {
    QFETCH(QString, host);
    QFETCH(QString, list);
    QFETCH(bool, direct);
    QCOMPARE(bypassesProxy(host.toStdString(), list.toStdString()), direct);
}

void TestHttpMessage::requests() {
    Target t;
    QVERIFY(parseAddress("http://halvex.example/halvex.php?x=1", 80, &t));
    RequestOptions o;
    o.agent = "Agent\r\nX-Evil: 1";
    o.accept = "text/html";
    QCOMPARE(QByteArray::fromStdString(buildRequest(t, nullptr, o)),
             QByteArray("GET /halvex.php?x=1 HTTP/1.0\r\nHost: halvex.example\r\n"
                        "User-Agent: AgentX-Evil: 1\r\nAccept: text/html\r\n"
                        "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n"));

    // Through a proxy: the whole address on the request line, the port when not 80, and
    // the proxy's credentials.
    QVERIFY(parseAddress("http://halvex.example/v", 8080, &t));
    Proxy p;
    QVERIFY(parseProxy("http://me:secret@proxy:3128", &p));
    o = {};
    o.useCache = true;
    QCOMPARE(QByteArray::fromStdString(buildRequest(t, &p, o)),
             QByteArray("GET http://halvex.example:8080/v HTTP/1.0\r\n"
                        "Host: halvex.example:8080\r\n"
                        "Proxy-Authorization: Basic bWU6c2VjcmV0\r\nAccept: */*\r\n\r\n"));
}

void TestHttpMessage::answers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("cap");
    QTest::addColumn<QByteArray>("body"); // once the connection has ended
    QTest::addColumn<bool>("finished");   // before the connection ends
    const QByteArray ok = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    QTest::newRow("to the end of the connection")
        << ok + "v1.02" << 100 << QByteArray("v1.02") << false;
    QTest::newRow("heads ended by bare line feeds")
        << QByteArray("HTTP/1.0 200 OK\nServer: x\n\nbody") << 100 << QByteArray("body") << false;
    QTest::newRow("by its length, the rest ignored")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nv1.02GARBAGE") << 100
        << QByteArray("v1.02") << true;
    QTest::newRow("length 0") << QByteArray("HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n") << 100
                              << QByteArray() << true;
    QTest::newRow("chunked")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n"
                      "3\r\nabc\r\nA;ext=1\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n")
        << 100 << QByteArray("abc0123456789") << true;
    QTest::newRow("chunked, capped") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked"
                                                   "\r\n\r\n5\r\nabcde\r\n5\r\nfghij\r\n0\r\n\r\n")
                                     << 7 << QByteArray("abcdefg") << true;
    QTest::newRow("bad chunk size keeps what came before")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\nzz\r\nxx")
        << 100 << QByteArray("ok") << true;
    QTest::newRow("chunk size beyond any number")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n"
                      "FFFFFFFFFFFFFFFFFFFF\r\nxx")
        << 100 << QByteArray("ok") << true;
    QTest::newRow("capped") << ok + QByteArray(50, 'x') << 10 << QByteArray(10, 'x') << true;
    QTest::newRow("interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nfinal") << 100
        << QByteArray("final") << false;
    QTest::newRow("404 page") << QByteArray("HTTP/1.0 404 Not Found\r\n\r\n<h1>no</h1>") << 100
                              << QByteArray("<h1>no</h1>") << false;
    // Without a status line everything is the body (HTTP/0.9); it used to be no answer at all.
    QTest::newRow("no status line")
        << QByteArray("v1.02\r\n\r\nmore") << 100 << QByteArray("v1.02\r\n\r\nmore") << false;
    QTest::newRow("marker alone") << QByteArray("ok<br>") << 100 << QByteArray("ok<br>") << false;
    QTest::newRow("no status line, capped")
        << QByteArray("incorrect user") << 9 << QByteArray("incorrect") << true;
    QTest::newRow("lower-case http") << QByteArray("http/1.0 200 OK\r\n\r\nx") << 100
                                     << QByteArray("http/1.0 200 OK\r\n\r\nx") << false;
    QTest::newRow("shorter than a status line's start")
        << QByteArray("HTT") << 100 << QByteArray("HTT") << false;
    QTest::newRow("status line cut short")
        << QByteArray("HTTP/1.0 200 OK\r\nServer: x") << 100 << QByteArray() << false;
    QTest::newRow("not a status code")
        << QByteArray("HTTP/1.0 OK\r\n\r\nbody") << 100 << QByteArray() << true;
    QByteArray interims;
    for (int i = 0; i < ResponseReader::kMaxInterimAnswers; ++i)
        interims += i % 2 ? "HTTP/1.1 100 Continue\r\n\r\n" : "HTTP/1.1 102 Processing\r\n\r\n";
    QTest::newRow("as many interim answers as allowed")
        << interims + "HTTP/1.1 200 OK\r\n\r\nfinal" << 100 << QByteArray("final") << false;
    QTest::newRow("one interim answer too many")
        << interims + "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nfinal" << 100
        << QByteArray() << true;
    QTest::newRow("heads never end") << QByteArray("HTTP/1.0 200 OK\r\n") + QByteArray(70000, 'h')
                                     << 100 << QByteArray() << true;
    QTest::newRow("204") << QByteArray("HTTP/1.0 204 No Content\r\n\r\nstray") << 100
                         << QByteArray() << true;
}

// Every answer fed whole, byte by byte, and in pieces of 7, must read the same.
void TestHttpMessage::answers() {
    QFETCH(QByteArray, answer);
    QFETCH(int, cap);
    QFETCH(QByteArray, body);
    QFETCH(bool, finished);
    for (qsizetype piece : {answer.size(), qsizetype(1), qsizetype(7)}) {
        ResponseReader reader(static_cast<size_t>(cap));
        for (qsizetype i = 0; i < answer.size() && !reader.isFinished(); i += piece)
            reader.feed(answer.constData() + i,
                        static_cast<size_t>(std::min(piece, answer.size() - i)));
        QCOMPARE(reader.isFinished(), finished);
        reader.connectionEnded();
        QCOMPARE(QByteArray::fromStdString(reader.body()), body);
    }
}

QTEST_APPLESS_MAIN(TestHttpMessage)
#include "tst_httpmessage.moc"
