#include "platform/http/tcpconnection.h"
#include "platform/http/hostlookup.h"
#include "platform/http/tcpsocket.h"
#include <chrono>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace tcp;

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits in slices short enough to notice stop; false on stop, deadline or a failed wait.
bool waitFor(Socket s, bool forWrite, Clock::time_point deadline, const std::atomic<bool>& stop) {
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

Socket connectOne(const addrinfo* a, Clock::time_point deadline, const std::atomic<bool>& stop) {
    const Socket s = openSocket(a);
    if (s == kNoSocket)
        return kNoSocket;
    const ConnectStart started = startConnect(s, a);
    if (started == ConnectStart::Connected)
        return s;
    if (started == ConnectStart::Pending && waitFor(s, true, deadline, stop) && connectSucceeded(s))
        return s;
    closeSocket(s);
    return kNoSocket;
}

} // namespace

TcpConnection::~TcpConnection() {
    close();
}

bool TcpConnection::connectTo(const std::string& host, int port, int timeoutMs,
                              const std::atomic<bool>& stop) {
    close();
    startSockets();
    return connectToAny(host, port, timeoutMs, stop, [&](const addrinfo* a, Clock::time_point by) {
        const Socket s = connectOne(a, by, stop);
        if (s != kNoSocket)
            socket_ = s;
        return s != kNoSocket;
    });
}

bool TcpConnection::sendAll(const std::string& data, int timeoutMs, const std::atomic<bool>& stop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (socket_ >= 0 && sent < data.size()) {
        const long long n = sendSome(socket_, data.data() + sent, data.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && lastWouldBlock()) {
            if (!waitFor(socket_, true, deadline, stop))
                return false;
        } else {
            return false;
        }
    }
    return socket_ >= 0;
}

TcpConnection::Received TcpConnection::receive(std::string& into, size_t max, int waitMs) {
    if (socket_ < 0)
        return Received::Failed;
    const int ready = waitOnce(socket_, false, waitMs);
    if (ready == 0)
        return Received::Nothing;
    if (ready < 0)
        return Received::Failed;
    char buffer[16384];
    const long long n = receiveSome(socket_, buffer, max < sizeof buffer ? max : sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
        return Received::Data;
    }
    if (n == 0)
        return Received::Closed;
    return lastWouldBlock() ? Received::Nothing : Received::Failed;
}

void TcpConnection::close() {
    if (socket_ >= 0)
        closeSocket(socket_);
    socket_ = -1;
}

} // namespace platform
