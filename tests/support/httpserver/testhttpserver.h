#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace testhttp {

// One request as it arrived.
struct Request {
    QByteArray line;    // "GET /path?query HTTP/1.0" (through a proxy: the absolute URL)
    QByteArray headers; // the header lines after it, each ending in CR LF, without the blank line
    QByteArray target() const;                       // the second word of the line
    QByteArray header(const QByteArray& name) const; // value of the first header of that name
};

// How to answer. The head is "HTTP/1.0 <status> <reason>", Content-Type text/html and
// Connection close; no length header, so the end of the body is the end of the connection.
struct Reply {
    enum class Ending { Close, Reset, Hang };
    int status = 200;
    QList<QByteArray> pieces;   // the body, written piece by piece
    int pieceDelayMs = 0;       // pause before each piece after the first
    bool sendHead = true;       // false: no status line and headers, only the pieces
    bool repeatForever = false; // the pieces again and again until the client goes away
    Ending ending = Ending::Close;

    static Reply text(const QByteArray& body, int status = 200);
    static Reply empty(int status = 200);
    static Reply inPieces(const QList<QByteArray>& pieces, int delayMs, int status = 200);
    // What arrived, then a TCP reset (SO_LINGER 0) instead of an orderly close.
    static Reply resetAfter(const QByteArray& partialBody);
    static Reply huge(qint64 bytes, char fill = 'x');
    // Reads the request and never answers, until the server stops or release() is called.
    static Reply hang();
    // The whole answer, status line included, one byte every everyMs, then kept open.
    static Reply trickle(const QByteArray& body, int everyMs, int status = 200);
    // "HTTP/1.1 100 Continue" and its blank line every everyMs (0: as fast as the connection
    // takes them), never a final answer.
    static Reply endlessContinue(int everyMs);
};

// A real HTTP server on 127.0.0.1 with a port of its own, one thread per connection. Use it
// directly (a URL with host 127.0.0.1 and its port) or as the http_proxy a client goes through.
class Server {
public:
    Server();  // listens at once; port() is valid afterwards
    ~Server(); // drops every connection and joins every thread
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    quint16 port() const;
    QByteArray proxyUrl() const; // "http://127.0.0.1:<port>"

    // The answer for every following request (default: 200 "ok"), or one chosen per request.
    void setReply(const Reply& reply);
    void setResponder(std::function<Reply(const Request&)> responder);

    QList<Request> requests() const;
    int requestCount() const;
    void clearRequests();
    void release(); // lets every hanging or trickling connection close

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A port on 127.0.0.1 on which nothing listens.
quint16 closedPort();

// A listener on 127.0.0.1 whose accept queue is full, so further connection attempts are
// dropped, as on the way to a host that does not answer.
class FullListener {
public:
    FullListener(); // throws std::runtime_error
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    quint16 port() const { return port_; }

private:
    std::intptr_t listener_ = -1;
    QList<std::intptr_t> fillers_;
    quint16 port_ = 0;
};

// Makes url ("http://host:port") the proxy the system gives programs for plain HTTP; empty: none.
// Linux: the http_proxy variable of this process. Windows: the user's Internet Options, which
// the whole wine prefix shares (tests that set it hold ctest's "internet-options" lock).
void useProxy(const QByteArray& url);

} // namespace testhttp
