#include "platform/hostlookup.h"
#include "platform/tcpconnection.h"
#include <chrono>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

void startWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// select(), not WSAPoll: the latter does not report a refused connection on older systems.
// Returns 1 ready, 0 nothing within waitMs, -1 failed (a refused connect shows here).
int waitOnce(SOCKET s, bool forWrite, int waitMs) {
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    const int n =
        ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
    if (n < 0 || FD_ISSET(s, &failed))
        return -1;
    return n > 0 ? 1 : 0;
}

bool waitFor(SOCKET s, bool forWrite, Clock::time_point deadline, const std::atomic<bool>& stop) {
    for (;;) {
        if (stop)
            return false;
        const int left = msLeft(deadline);
        if (left == 0)
            return false;
        const int r = waitOnce(s, forWrite, left < 100 ? left : 100);
        if (r != 0)
            return r > 0;
    }
}

SOCKET connectOne(const addrinfo* a, Clock::time_point deadline, const std::atomic<bool>& stop) {
    SOCKET s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                            WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0)
        return s;
    if (::WSAGetLastError() == WSAEWOULDBLOCK && waitFor(s, true, deadline, stop)) {
        int error = 0;
        int length = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
            error == 0)
            return s;
    }
    ::closesocket(s);
    return INVALID_SOCKET;
}

} // namespace

TcpConnection::~TcpConnection() {
    Close();
}

bool TcpConnection::Connect(const std::string& host, int port, int timeoutMs,
                            const std::atomic<bool>& stop) {
    Close();
    startWinsock();
    return ConnectToAny(host, port, timeoutMs, stop, [&](const addrinfo* a, Clock::time_point by) {
        const SOCKET s = connectOne(a, by, stop);
        if (s != INVALID_SOCKET)
            socket_ = static_cast<long long>(s);
        return s != INVALID_SOCKET;
    });
}

bool TcpConnection::SendAll(const std::string& data, int timeoutMs, const std::atomic<bool>& stop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const SOCKET s = static_cast<SOCKET>(socket_);
    size_t sent = 0;
    while (socket_ >= 0 && sent < data.size()) {
        const int n = ::send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!waitFor(s, true, deadline, stop))
                return false;
        } else {
            return false;
        }
    }
    return socket_ >= 0;
}

TcpConnection::Received TcpConnection::Receive(std::string& into, size_t max, int waitMs) {
    if (socket_ < 0)
        return Received::Failed;
    const SOCKET s = static_cast<SOCKET>(socket_);
    const int ready = waitOnce(s, false, waitMs);
    if (ready == 0)
        return Received::Nothing;
    if (ready < 0)
        return Received::Failed;
    char buffer[16384];
    const int n = ::recv(s, buffer, static_cast<int>(max < sizeof buffer ? max : sizeof buffer), 0);
    if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
        return Received::Data;
    }
    if (n == 0)
        return Received::Closed;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? Received::Nothing : Received::Failed;
}

void TcpConnection::Close() {
    if (socket_ >= 0)
        ::closesocket(static_cast<SOCKET>(socket_));
    socket_ = -1;
}

} // namespace platform
