#pragma once
#include <atomic>
#include <string>

namespace platform {

// One outgoing TCP connection for a fetch's worker thread. Every wait is bounded and ends
// within about 100 ms of `stop` turning true, name resolution included. Free of Qt.
class TcpConnection {
public:
    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Resolves host (a name or an address) and connects to the first of its addresses that
    // takes the connection, all within timeoutMs.
    bool connectTo(const std::string& host, int port, int timeoutMs, const std::atomic<bool>& stop);
    bool sendAll(const std::string& data, int timeoutMs, const std::atomic<bool>& stop);

    enum class Received { Data, Closed, Failed, Nothing };
    // Waits up to waitMs for bytes and appends at most max of them to into.
    Received receive(std::string& into, size_t max, int waitMs);
    void close();

private:
    long long socket_ = -1; // the descriptor or handle; -1 when none
};

} // namespace platform
