#include "platform/http/tcpsocket.h"
#include <climits>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform::tcp {

void startSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

Socket openSocket(const addrinfo* a) {
    const SOCKET h = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                  WSA_FLAG_NO_HANDLE_INHERIT);
    if (h == INVALID_SOCKET)
        return kNoSocket;
    u_long nonBlocking = 1;
    ::ioctlsocket(h, FIONBIO, &nonBlocking);
    return static_cast<Socket>(h);
}

ConnectStart startConnect(Socket s, const addrinfo* a) {
    if (::connect(static_cast<SOCKET>(s), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0)
        return ConnectStart::Connected;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::Pending : ConnectStart::Failed;
}

bool connectSucceeded(Socket s) {
    int error = 0;
    int length = sizeof error;
    return ::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR,
                        reinterpret_cast<char*>(&error), &length) == 0 &&
           error == 0;
}

// select(), not WSAPoll: the latter does not report a refused connection on older systems.
// A refused connect shows in the exception set, hence -1.
int waitOnce(Socket s, bool forWrite, int waitMs) {
    const SOCKET h = static_cast<SOCKET>(s);
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(h, &ready);
    FD_SET(h, &failed);
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    const int n =
        ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
    if (n < 0 || FD_ISSET(h, &failed))
        return -1;
    return n > 0 ? 1 : 0;
}

// Winsock counts in int; a larger rest goes out over more calls.
long long sendSome(Socket s, const char* data, std::size_t size) {
    const int n = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    return ::send(static_cast<SOCKET>(s), data, n, 0);
}

long long receiveSome(Socket s, char* into, std::size_t max) {
    const int n = max > INT_MAX ? INT_MAX : static_cast<int>(max);
    return ::recv(static_cast<SOCKET>(s), into, n, 0);
}

bool lastWouldBlock() {
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

void closeSocket(Socket s) {
    ::closesocket(static_cast<SOCKET>(s));
}

} // namespace platform::tcp
