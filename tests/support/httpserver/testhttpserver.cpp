#include "httpserver/testhttpserver.h"
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

bool sendAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}
} // namespace

struct Server::Impl {
    int listenFd = -1;
    int wake[2] = {-1, -1};
    quint16 port = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    int releases = 0;
    std::function<Reply(const Request&)> responder = [](const Request&) {
        return Reply::text("ok");
    };
    QList<Request> requests;
    std::set<int> connections;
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

    bool readRequest(int fd, QByteArray& head) {
        char buf[4096];
        while (!head.contains("\r\n\r\n")) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return false;
            }
            if (ready <= 0)
                continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            head.append(buf, n);
        }
        return true;
    }

    void serve(int fd) {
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
        ::close(fd);
    }

    void answer(int fd, const Reply& reply, int releaseMark) {
        bool ok = true;
        if (reply.sendHead) {
            const QByteArray top = head(reply.status);
            ok = sendAll(fd, top.constData(), top.size());
        }
        // Repeating ends when a send fails: the client has closed, or the server stops.
        for (qsizetype i = 0, sent = 0; ok && i < reply.pieces.size(); ++i, ++sent) {
            if (sent > 0 && reply.pieceDelayMs > 0)
                ok = pause(reply.pieceDelayMs, releaseMark);
            if (ok)
                ok = sendAll(fd, reply.pieces.at(i).constData(), reply.pieces.at(i).size());
            if (reply.repeatForever && i + 1 == reply.pieces.size())
                i = -1;
        }
        switch (reply.ending) {
        case Reply::Ending::Close:
            ::shutdown(fd, SHUT_WR);
            break;
        case Reply::Ending::Reset: {
            // Give the client time to take what was sent, or the reset may discard it.
            pause(200);
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            break;
        }
        case Reply::Ending::Hang:
            pause(24 * 3600 * 1000, releaseMark);
            break;
        }
    }

    void acceptLoop() {
        for (;;) {
            pollfd p[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[1].revents)
                return;
            if (!(p[0].revents & POLLIN))
                continue;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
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
    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (d->listenFd < 0 || ::bind(d->listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(d->listenFd, 64) != 0 ||
        ::getsockname(d->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(d->wake, O_CLOEXEC) != 0)
        throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    d->port = ntohs(addr.sin_port);
    d->acceptor = std::thread([this] { d->acceptLoop(); });
}

Server::~Server() {
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        for (int fd : d->connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    d->changed.notify_all();
    [[maybe_unused]] const ssize_t n = ::write(d->wake[1], "x", 1);
    d->acceptor.join();
    for (Impl::Worker& w : d->workers)
        w.thread.join();
    ::close(d->listenFd);
    ::close(d->wake[0]);
    ::close(d->wake[1]);
}

quint16 Server::port() const {
    return d->port;
}

QByteArray Server::proxyUrl() const {
    return "http://127.0.0.1:" + QByteArray::number(d->port);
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

} // namespace testhttp
