#pragma once
// The few socket calls the test server makes, one implementation per system
// (socketio_posix.cpp, socketio_win.cpp), so the server itself is the same everywhere.
#include <QtGlobal>
#include <cstdint>

namespace testhttp::io {

using Socket = std::intptr_t; // a file descriptor, or a Winsock SOCKET
constexpr Socket kNoSocket = -1;

// A listening socket on 127.0.0.1 with a port of its own, and a way to wake its waiter.
struct Listener {
    Socket socket = kNoSocket;
    Socket wakeRead = kNoSocket;
    Socket wakeWrite = kNoSocket;
    quint16 port = 0;
};

bool openListener(Listener& listener);
// A bare listening socket on 127.0.0.1 with the given backlog; kNoSocket on failure.
Socket listenOnLoopback(int backlog, quint16& port);
// Starts a connection without waiting for it (a non-blocking connect).
Socket startConnect(quint16 port);
void closeListener(Listener& listener);
void wakeListener(const Listener& listener);

enum class Accepted { Connection, Again, Stop };
// Waits for the next connection, or for wakeListener (Stop).
Accepted acceptNext(const Listener& listener, Socket& connection);

// > 0: data (or the end) can be read; 0: nothing within ms; < 0: failure.
int waitReadable(Socket s, int ms);
// What recv returns: bytes read, 0 at the end, < 0 on failure.
qsizetype receive(Socket s, char* buffer, qsizetype size);
bool sendAll(Socket s, const char* data, qsizetype size);
void shutdownWrite(Socket s);
void shutdownBoth(Socket s);
// The next close sends a TCP reset instead of an orderly end.
void resetOnClose(Socket s);
void closeSocket(Socket s);

} // namespace testhttp::io
