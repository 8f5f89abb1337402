#pragma once
#include <cstddef>

struct addrinfo;

// The few socket calls TcpConnection needs, one set for each system (tcpconnection_posix.cpp,
// tcpconnection_win.cpp); the waiting, deadlines and retries on top of them are shared.
namespace platform::tcp {

// A descriptor or a SOCKET handle widened to one type; Winsock's INVALID_SOCKET lands on -1.
using Socket = long long;
constexpr Socket kNoSocket = -1;

// Makes the socket calls usable in this process; cheap after the first call.
void startSockets();

// A non-blocking socket for a, not inherited by child processes; kNoSocket when none.
Socket openSocket(const addrinfo* a);
enum class ConnectStart { Connected, Pending, Failed };
ConnectStart startConnect(Socket s, const addrinfo* a);
// After a pending connect turned writable: whether it went through.
bool connectSucceeded(Socket s);

// One wait of at most waitMs for s to take bytes (forWrite) or to have some: 1 ready,
// 0 nothing yet (an interrupted wait included), -1 failed.
int waitOnce(Socket s, bool forWrite, int waitMs);

// Never block; negative on an error, lastWouldBlock() then tells whether to wait and retry.
long long sendSome(Socket s, const char* data, std::size_t size);
long long receiveSome(Socket s, char* into, std::size_t max);
bool lastWouldBlock();

void closeSocket(Socket s);

} // namespace platform::tcp
