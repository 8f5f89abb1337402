// The HTTP fetch's connection on Winsock: a plain HTTP exchange with a listener in this
// process, the end of the connection, a refused port and an address that does not resolve.
#include "check.h"
#include "platform/http/httpmessage.h"
#include "platform/http/tcpconnection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

struct Listener {
    SOCKET s = INVALID_SOCKET;
    int port = 0;
    Listener() {
        s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), length);
        ::listen(s, 4);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::closesocket(s); }
};

std::string fetch(platform::TcpConnection& c, platform::http::ResponseReader& reader) {
    std::string piece;
    for (int i = 0; i < 100 && !reader.isFinished(); ++i) {
        piece.clear();
        const auto got = c.receive(piece, 65536, 100);
        if (got == platform::TcpConnection::Received::Data)
            reader.feed(piece.data(), piece.size());
        else if (got != platform::TcpConnection::Received::Nothing)
            break;
    }
    return reader.body();
}

} // namespace

TEST_CASE(tcp_exchange_with_a_local_server) {
    std::atomic<bool> stop{false};
    platform::TcpConnection probe;
    REQUIRE(!probe.connectTo("127.0.0.1", 1, 2000, stop)); // also starts Winsock for the listener
    Listener server;
    REQUIRE(server.s != INVALID_SOCKET && server.port > 0);
    std::string request;
    std::thread peer([&] {
        SOCKET c = ::accept(server.s, nullptr, nullptr);
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, n);
        }
        const std::string answer = "HTTP/1.0 200 OK\r\n\r\nv1.02";
        ::send(c, answer.data(), int(answer.size()), 0);
        ::shutdown(c, SD_SEND);
        ::closesocket(c);
    });

    platform::TcpConnection c;
    CHECK(c.connectTo("127.0.0.1", server.port, 5000, stop));
    platform::http::Target t;
    REQUIRE(platform::http::parseAddress("http://halvex.example/x?y=1", server.port, &t));
    CHECK(c.sendAll(platform::http::buildRequest(t, nullptr, {}), 5000, stop));
    platform::http::ResponseReader reader(1 << 20);
    CHECK_EQ(fetch(c, reader), std::string("v1.02"));
    std::string rest;
    CHECK(c.receive(rest, 16, 1000) == platform::TcpConnection::Received::Closed);
    peer.join();
    CHECK_EQ(request.substr(0, request.find("\r\n")), std::string("GET /x?y=1 HTTP/1.0"));
}

TEST_CASE(tcp_refused_and_unresolvable) {
    std::atomic<bool> stop{false};
    int port = 0;
    {
        platform::TcpConnection warmUp;
        (void)warmUp.connectTo("127.0.0.1", 1, 2000, stop);
        Listener closed; // a port that was free a moment ago
        port = closed.port;
    }
    platform::TcpConnection c;
    const auto start = std::chrono::steady_clock::now();
    CHECK(!c.connectTo("127.0.0.1", port, 10000, stop));
    CHECK(std::chrono::steady_clock::now() - start < std::chrono::seconds(5));
    CHECK(!c.connectTo("host.invalid", 80, 10000, stop));
    std::string into;
    CHECK(c.receive(into, 16, 10) == platform::TcpConnection::Received::Failed);
}
