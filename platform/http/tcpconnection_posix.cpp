#include "platform/http/tcpsocket.h"
#include <cerrno>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::tcp {

void startSockets() {}

Socket openSocket(const addrinfo* a) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    return fd < 0 ? kNoSocket : fd;
}

ConnectStart startConnect(Socket s, const addrinfo* a) {
    if (::connect(static_cast<int>(s), a->ai_addr, a->ai_addrlen) == 0)
        return ConnectStart::Connected;
    return errno == EINPROGRESS ? ConnectStart::Pending : ConnectStart::Failed;
}

bool connectSucceeded(Socket s) {
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
           error == 0;
}

// An error or hang-up counts as ready: the call that follows reports it.
int waitOnce(Socket s, bool forWrite, int waitMs) {
    pollfd p{static_cast<int>(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, waitMs);
    if (n > 0)
        return 1;
    return n == 0 || errno == EINTR ? 0 : -1;
}

// MSG_NOSIGNAL: a peer that has gone must fail the send, not raise SIGPIPE.
long long sendSome(Socket s, const char* data, std::size_t size) {
    return ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long long receiveSome(Socket s, char* into, std::size_t max) {
    return ::recv(static_cast<int>(s), into, max, MSG_DONTWAIT);
}

bool lastWouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void closeSocket(Socket s) {
    ::close(static_cast<int>(s));
}

} // namespace platform::tcp
