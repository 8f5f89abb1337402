#pragma once
#include <cstddef>
#include <string>

// The plain HTTP/1.0 GET HttpFetch speaks: the request it sends and how it reads
// the answer. Free of Qt and of sockets, so every rule here can be checked on its own.
namespace platform::http {

struct Target {
    std::string host; // as written in the address, "[...]" kept around an IPv6 address
    int port = 80;
    std::string path; // sent as written, query included
};

// "http://" in any letter case, or none; the host ends at the first "/", the rest is the
// path ("/" when empty). A port in the address gives way to the port setting. False for an
// address that cannot go on a request line: no host, or a space or control character.
bool parseAddress(const std::string& address, int port, Target* target);

struct Proxy {
    std::string host;
    int port = 1080;         // libcurl's default, which users of the variables expect
    std::string credentials; // "user:password" percent-decoded, empty for none
};

// "[http://][user:password@]host[:port][/]"; false for another scheme or no host.
bool parseProxy(const std::string& setting, Proxy* proxy);

// Whether host is reached without the proxy: a comma-separated list of names (each also
// covering its subdomains, a leading dot ignored), addresses, IPv4 ranges "a.b.c.d/n", or "*".
bool bypassesProxy(const std::string& host, const std::string& noProxy);

struct RequestOptions {
    std::string agent;  // no User-Agent line when empty
    std::string accept; // "*/*" when empty
    bool useCache = false;
};
// Through a proxy the request line carries the whole address. Line breaks in the texts are
// dropped, so a setting cannot add lines of its own.
std::string buildRequest(const Target& target, const Proxy* proxy, const RequestOptions& options);

// Reads an answer as it arrives: the status line and headers, then the body by its
// Content-Length, in chunks, or up to the end of the connection; at most maxBody bytes. An
// answer that does not begin with "HTTP/" has no head: all of it is the body (HTTP/0.9).
class ResponseReader {
public:
    // Interim (1xx) answers taken before the final one; one more fails the answer, so a
    // server cannot keep a fetch reading them for ever.
    static constexpr int kMaxInterimAnswers = 10;

    explicit ResponseReader(size_t maxBody) : maxBody_(maxBody) {}
    void feed(const char* data, size_t size);
    // The connection ended (closed, reset or silent): a beginning still too short to tell
    // from a status line is body.
    void connectionEnded();
    bool isFinished() const { return state_ == State::Done || state_ == State::Failed; }
    int status() const { return status_; }
    // What arrived of the body, also when the answer broke off or went wrong after it.
    const std::string& body() const { return body_; }

private:
    enum class State { Head, Identity, ChunkSize, ChunkData, ChunkEnd, Done, Failed };
    void parseHead();
    void headIsBody();
    void feedChunked(const char* data, size_t size);
    void take(const char* data, size_t size);

    size_t maxBody_;
    State state_ = State::Head;
    std::string head_;
    std::string body_;
    int status_ = 0;
    int interimAnswers_ = 0;
    long long remaining_ = -1; // identity: bytes still to come (-1 up to the end); chunk: its rest
    std::string sizeLine_;
};

} // namespace platform::http
