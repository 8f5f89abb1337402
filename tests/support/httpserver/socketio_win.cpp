#include "httpserver/socketio.h"
#include <winsock2.h>
#include <ws2tcpip.h>

namespace testhttp::io {
namespace {

SOCKET sock(Socket s) {
    return static_cast<SOCKET>(s);
}

// Not handed on to programs the test starts, as SOCK_CLOEXEC does on Linux.
void keepPrivate(SOCKET s) {
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

bool bindLoopback(SOCKET s, sockaddr_in& addr) {
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    return ::bind(s, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
           ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
}

// Started once for the test program, kept until it ends.
bool winsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

} // namespace

bool openListener(Listener& listener) {
    if (!winsockReady())
        return false;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    listener.socket = static_cast<Socket>(s);
    if (s == INVALID_SOCKET)
        return false;
    keepPrivate(s);
    sockaddr_in addr;
    if (!bindLoopback(s, addr) || ::listen(s, 64) != 0)
        return false;
    listener.port = ntohs(addr.sin_port);
    // select() waits on sockets only, so the wake-up is a datagram a loopback UDP socket sends
    // to itself.
    const SOCKET wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    listener.wakeRead = listener.wakeWrite = static_cast<Socket>(wake);
    if (wake == INVALID_SOCKET)
        return false;
    keepPrivate(wake);
    sockaddr_in self;
    return bindLoopback(wake, self) &&
           ::connect(wake, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0;
}

Socket listenOnLoopback(int backlog, quint16& port) {
    if (!winsockReady())
        return kNoSocket;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr;
    if (s == INVALID_SOCKET || !bindLoopback(s, addr) ||
        (backlog >= 0 && ::listen(s, backlog) != 0)) {
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        return kNoSocket;
    }
    keepPrivate(s);
    port = ntohs(addr.sin_port);
    return static_cast<Socket>(s);
}

Socket startConnect(quint16 port) {
    if (!winsockReady())
        return kNoSocket;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return static_cast<Socket>(s);
}

void closeListener(Listener& listener) {
    if (listener.socket != kNoSocket)
        ::closesocket(sock(listener.socket));
    if (listener.wakeRead != kNoSocket)
        ::closesocket(sock(listener.wakeRead));
    listener.socket = listener.wakeRead = listener.wakeWrite = kNoSocket;
}

void wakeListener(const Listener& listener) {
    ::send(sock(listener.wakeWrite), "x", 1, 0);
}

Accepted acceptNext(const Listener& listener, Socket& connection) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock(listener.socket), &readable);
    FD_SET(sock(listener.wakeRead), &readable);
    if (::select(0, &readable, nullptr, nullptr, nullptr) == SOCKET_ERROR)
        return Accepted::Stop;
    if (FD_ISSET(sock(listener.wakeRead), &readable))
        return Accepted::Stop;
    if (!FD_ISSET(sock(listener.socket), &readable))
        return Accepted::Again;
    const SOCKET s = ::accept(sock(listener.socket), nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return Accepted::Again;
    keepPrivate(s);
    connection = static_cast<Socket>(s);
    return Accepted::Connection;
}

int waitReadable(Socket s, int ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock(s), &readable);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &limit);
    return ready == SOCKET_ERROR ? -1 : ready;
}

qsizetype receive(Socket s, char* buffer, qsizetype size) {
    return ::recv(sock(s), buffer, static_cast<int>(size), 0);
}

bool sendAll(Socket s, const char* data, qsizetype size) {
    while (size > 0) {
        const int chunk = static_cast<int>(qMin<qsizetype>(size, 1 << 20));
        const int n = ::send(sock(s), data, chunk, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

void shutdownWrite(Socket s) {
    ::shutdown(sock(s), SD_SEND);
}

void shutdownBoth(Socket s) {
    ::shutdown(sock(s), SD_BOTH);
}

void resetOnClose(Socket s) {
    const linger hard{1, 0};
    ::setsockopt(sock(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

void closeSocket(Socket s) {
    ::closesocket(sock(s));
}

} // namespace testhttp::io
