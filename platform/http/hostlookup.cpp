#include "platform/http/hostlookup.h"
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace platform {
namespace {

struct Lookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool givenUp = false;
    addrinfo* result = nullptr;
};

} // namespace

HostAddresses::~HostAddresses() {
    if (list_)
        ::freeaddrinfo(list_);
}

HostAddresses lookUpHost(const std::string& host, int port, int timeoutMs,
                         const std::atomic<bool>& stop) {
    // "[::1]" is how an IPv6 address stands in a URL.
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, name, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &result) != 0)
            result = nullptr;
        std::lock_guard<std::mutex> lock(lookup->mutex);
        if (lookup->givenUp) {
            if (result)
                ::freeaddrinfo(result);
            return;
        }
        lookup->result = result;
        lookup->done = true;
        lookup->finished.notify_one();
    }).detach();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(lookup->mutex);
    while (!lookup->done) {
        const auto now = std::chrono::steady_clock::now();
        if (stop || now >= deadline) {
            lookup->givenUp = true;
            return HostAddresses();
        }
        const auto slice = std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(100));
        lookup->finished.wait_for(lock, slice);
    }
    return HostAddresses(lookup->result);
}

bool connectToAny(
    const std::string& host, int port, int timeoutMs, const std::atomic<bool>& stop,
    const std::function<bool(const addrinfo*, std::chrono::steady_clock::time_point)>& tryOne) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const HostAddresses addresses = lookUpHost(host, port, timeoutMs, stop);
    int count = 0;
    for (const addrinfo* a = addresses.list(); a; a = a->ai_next)
        ++count;
    for (const addrinfo* a = addresses.list(); a && !stop; a = a->ai_next, --count) {
        const auto now = Clock::now();
        const auto share = now < deadline ? (deadline - now) / count : Clock::duration::zero();
        if (tryOne(a, count > 1 ? now + share : deadline))
            return true;
    }
    return false;
}

} // namespace platform
