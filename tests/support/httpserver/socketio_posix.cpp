#include "httpserver/socketio.h"
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testhttp::io {

bool openListener(Listener& listener) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listener.socket = fd;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int wake[2] = {-1, -1};
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake, O_CLOEXEC) != 0)
        return false;
    listener.wakeRead = wake[0];
    listener.wakeWrite = wake[1];
    listener.port = ntohs(addr.sin_port);
    return true;
}

Socket listenOnLoopback(int backlog, quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0)
        return kNoSocket;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        (backlog >= 0 && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

Socket startConnect(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
}

void closeListener(Listener& listener) {
    for (Socket* s : {&listener.socket, &listener.wakeRead, &listener.wakeWrite}) {
        if (*s >= 0)
            ::close(static_cast<int>(*s));
        *s = kNoSocket;
    }
}

void wakeListener(const Listener& listener) {
    [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(listener.wakeWrite), "x", 1);
}

Accepted acceptNext(const Listener& listener, Socket& connection) {
    pollfd p[2] = {{static_cast<int>(listener.socket), POLLIN, 0},
                   {static_cast<int>(listener.wakeRead), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR)
        return Accepted::Stop;
    if (p[1].revents)
        return Accepted::Stop;
    if (!(p[0].revents & POLLIN))
        return Accepted::Again;
    const int fd = ::accept4(static_cast<int>(listener.socket), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return Accepted::Again;
    connection = fd;
    return Accepted::Connection;
}

int waitReadable(Socket s, int ms) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    return ::poll(&p, 1, ms);
}

qsizetype receive(Socket s, char* buffer, qsizetype size) {
    return ::recv(static_cast<int>(s), buffer, static_cast<size_t>(size), 0);
}

bool sendAll(Socket s, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n =
            ::send(static_cast<int>(s), data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

void shutdownWrite(Socket s) {
    ::shutdown(static_cast<int>(s), SHUT_WR);
}

void shutdownBoth(Socket s) {
    ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

void resetOnClose(Socket s) {
    const linger hard{1, 0};
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void closeSocket(Socket s) {
    ::close(static_cast<int>(s));
}

} // namespace testhttp::io
