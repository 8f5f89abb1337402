#include "platform/hostlookup.h"
#include "platform/tcpconnection.h"
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for events on fd in slices short enough to notice stop; false on stop or deadline.
bool waitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool>& stop) {
    for (;;) {
        if (stop)
            return false;
        const int left = msLeft(deadline);
        if (left == 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, left < 100 ? left : 100);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

int connectOne(const addrinfo* a, Clock::time_point deadline, const std::atomic<bool>& stop) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0)
        return -1;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
        return fd;
    if (errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline, stop)) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            return fd;
    }
    ::close(fd);
    return -1;
}

} // namespace

TcpConnection::~TcpConnection() {
    Close();
}

bool TcpConnection::Connect(const std::string& host, int port, int timeoutMs,
                            const std::atomic<bool>& stop) {
    Close();
    return ConnectToAny(host, port, timeoutMs, stop, [&](const addrinfo* a, Clock::time_point by) {
        const int fd = connectOne(a, by, stop);
        if (fd >= 0)
            socket_ = fd;
        return fd >= 0;
    });
}

bool TcpConnection::SendAll(const std::string& data, int timeoutMs, const std::atomic<bool>& stop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (socket_ >= 0 && sent < data.size()) {
        const ssize_t n = ::send(static_cast<int>(socket_), data.data() + sent, data.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!waitFor(static_cast<int>(socket_), POLLOUT, deadline, stop))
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
    pollfd p{static_cast<int>(socket_), POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return Received::Nothing;
    if (ready < 0)
        return Received::Failed;
    char buffer[16384];
    const ssize_t n = ::recv(static_cast<int>(socket_), buffer,
                             max < sizeof buffer ? max : sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
        return Received::Data;
    }
    if (n == 0)
        return Received::Closed;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Received::Nothing
                                                                     : Received::Failed;
}

void TcpConnection::Close() {
    if (socket_ >= 0)
        ::close(static_cast<int>(socket_));
    socket_ = -1;
}

} // namespace platform
