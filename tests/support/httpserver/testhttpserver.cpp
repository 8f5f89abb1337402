#include "httpserver/testhttpserver.h"
#include "httpserver/socketio.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace testhttp {

QByteArray Request::target() const {
    const QList<QByteArray> words = line.split(' ');
    return words.size() > 1 ? words.at(1) : QByteArray();
}

QByteArray Request::header(const QByteArray& name) const {
    for (const QByteArray& h : headers.split('\n')) {
        const qsizetype colon = h.indexOf(':');
        if (colon > 0 && h.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return h.mid(colon + 1).trimmed();
    }
    return {};
}

Reply Reply::text(const QByteArray& body, int status) {
    Reply r;
    r.status = status;
    r.pieces = {body};
    return r;
}

Reply Reply::empty(int status) {
    return text({}, status);
}

Reply Reply::inPieces(const QList<QByteArray>& pieces, int delayMs, int status) {
    Reply r = text({}, status);
    r.pieces = pieces;
    r.pieceDelayMs = delayMs;
    return r;
}

Reply Reply::resetAfter(const QByteArray& partialBody) {
    Reply r = text(partialBody);
    r.ending = Ending::Reset;
    return r;
}

Reply Reply::huge(qint64 bytes, char fill) {
    return text(QByteArray(bytes, fill));
}

Reply Reply::hang() {
    Reply r = empty();
    r.sendHead = false;
    r.ending = Ending::Hang;
    return r;
}

namespace {
QByteArray reason(int status);
QByteArray head(int status);
} // namespace

Reply Reply::trickle(const QByteArray& body, int everyMs, int status) {
    Reply r = inPieces({}, everyMs, status);
    const QByteArray all = head(status) + body;
    for (char c : all)
        r.pieces << QByteArray(1, c);
    r.sendHead = false;
    r.ending = Ending::Hang;
    return r;
}

Reply Reply::endlessContinue(int everyMs) {
    Reply r = inPieces({"HTTP/1.1 100 Continue\r\n\r\n"}, everyMs);
    r.sendHead = false;
    r.repeatForever = true;
    return r;
}

namespace {
QByteArray head(int status) {
    return "HTTP/1.0 " + QByteArray::number(status) + ' ' + reason(status) +
           "\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
}

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

struct Server::Impl {
    using Socket = io::Socket;
    io::Listener listener;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    int releases = 0;
    std::function<Reply(const Request&)> responder = [](const Request&) {
        return Reply::text("ok");
    };
    QList<Request> requests;
    std::set<Socket> connections;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::list<Worker> workers;
    std::thread acceptor;

    // Waits up to ms; false when the server stops (or, with a release mark, is released).
    bool pause(int ms, int releaseMark = -1) {
        std::unique_lock lock(mutex);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        return !changed.wait_until(
            lock, until, [&] { return stopping || (releaseMark >= 0 && releases != releaseMark); });
    }

    bool readRequest(Socket fd, QByteArray& head) {
        char buf[4096];
        while (!head.contains("\r\n\r\n")) {
            const int ready = io::waitReadable(fd, 50);
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return false;
            }
            if (ready <= 0)
                continue;
            const qsizetype n = io::receive(fd, buf, sizeof buf);
            if (n <= 0)
                return false;
            head.append(buf, n);
        }
        return true;
    }

    void serve(Socket fd) {
        QByteArray head;
        if (readRequest(fd, head)) {
            head.truncate(head.indexOf("\r\n\r\n") + 2);
            Request request;
            const qsizetype eol = head.indexOf("\r\n");
            request.line = head.left(eol);
            request.headers = head.mid(eol + 2);
            std::function<Reply(const Request&)> respond;
            int releaseMark;
            {
                std::lock_guard lock(mutex);
                requests.append(request);
                respond = responder;
                releaseMark = releases;
            }
            answer(fd, respond(request), releaseMark);
        }
        {
            std::lock_guard lock(mutex);
            connections.erase(fd);
        }
        io::closeSocket(fd);
    }

    void answer(Socket fd, const Reply& reply, int releaseMark) {
        bool ok = true;
        if (reply.sendHead) {
            const QByteArray top = head(reply.status);
            ok = io::sendAll(fd, top.constData(), top.size());
        }
        // Repeating ends when a send fails: the client has closed, or the server stops.
        for (qsizetype i = 0, sent = 0; ok && i < reply.pieces.size(); ++i, ++sent) {
            if (sent > 0 && reply.pieceDelayMs > 0)
                ok = pause(reply.pieceDelayMs, releaseMark);
            if (ok)
                ok = io::sendAll(fd, reply.pieces.at(i).constData(), reply.pieces.at(i).size());
            if (reply.repeatForever && i + 1 == reply.pieces.size())
                i = -1;
        }
        switch (reply.ending) {
        case Reply::Ending::Close:
            io::shutdownWrite(fd);
            break;
        case Reply::Ending::Reset: {
            // Give the client time to take what was sent, or the reset may discard it.
            pause(200);
            io::resetOnClose(fd);
            break;
        }
        case Reply::Ending::Hang:
            pause(24 * 3600 * 1000, releaseMark);
            break;
        }
    }

    void acceptLoop() {
        for (;;) {
            Socket fd = io::kNoSocket;
            const io::Accepted accepted = io::acceptNext(listener, fd);
            if (accepted == io::Accepted::Stop)
                return;
            if (accepted == io::Accepted::Again)
                continue;
            std::lock_guard lock(mutex);
            if (stopping) {
                io::closeSocket(fd);
                return;
            }
            connections.insert(fd);
            // Finished threads keep their stacks until joined: reap them as we go.
            for (auto it = workers.begin(); it != workers.end();) {
                if (*it->finished) {
                    it->thread.join();
                    it = workers.erase(it);
                } else {
                    ++it;
                }
            }
            auto finished = std::make_shared<std::atomic<bool>>(false);
            workers.push_back({std::thread([this, fd, finished] {
                                   serve(fd);
                                   *finished = true;
                               }),
                               finished});
        }
    }
};

Server::Server() : d(std::make_unique<Impl>()) {
    if (!io::openListener(d->listener))
        throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    d->acceptor = std::thread([this] { d->acceptLoop(); });
}

Server::~Server() {
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        for (Impl::Socket fd : d->connections)
            io::shutdownBoth(fd);
    }
    d->changed.notify_all();
    io::wakeListener(d->listener);
    d->acceptor.join();
    for (Impl::Worker& w : d->workers)
        w.thread.join();
    io::closeListener(d->listener);
}

quint16 Server::port() const {
    return d->listener.port;
}

QByteArray Server::proxyUrl() const {
    return "http://127.0.0.1:" + QByteArray::number(d->listener.port);
}

void Server::setReply(const Reply& reply) {
    setResponder([reply](const Request&) { return reply; });
}

void Server::setResponder(std::function<Reply(const Request&)> responder) {
    std::lock_guard lock(d->mutex);
    d->responder = std::move(responder);
}

QList<Request> Server::requests() const {
    std::lock_guard lock(d->mutex);
    return d->requests;
}

int Server::requestCount() const {
    std::lock_guard lock(d->mutex);
    return static_cast<int>(d->requests.size());
}

void Server::clearRequests() {
    std::lock_guard lock(d->mutex);
    d->requests.clear();
}

void Server::release() {
    {
        std::lock_guard lock(d->mutex);
        ++d->releases;
    }
    d->changed.notify_all();
}

quint16 closedPort() {
    quint16 port = 0;
    const io::Socket s = io::listenOnLoopback(-1, port); // bound, never listening
    if (s != io::kNoSocket)
        io::closeSocket(s);
    return port;
}

FullListener::FullListener() {
    listener_ = io::listenOnLoopback(0, port_);
    if (listener_ == io::kNoSocket)
        throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    for (int i = 0; i < 4; ++i)
        fillers_.append(io::startConnect(port_));
}

FullListener::~FullListener() {
    for (io::Socket s : fillers_)
        io::closeSocket(s);
    io::closeSocket(listener_);
}

} // namespace testhttp
