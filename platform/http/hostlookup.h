#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct addrinfo;

namespace platform {

// The addresses a host name stands for; empty when the lookup failed or was given up.
class HostAddresses {
public:
    explicit HostAddresses(addrinfo* list = nullptr) : list_(list) {}
    ~HostAddresses();
    HostAddresses(HostAddresses&& other) noexcept : list_(other.list_) { other.list_ = nullptr; }
    HostAddresses& operator=(HostAddresses&&) = delete;
    const addrinfo* list() const { return list_; }

private:
    addrinfo* list_;
};

// The system's resolver cannot be interrupted, so it runs on a thread of its own; giving up
// (stop, or timeoutMs gone) leaves it to finish and clean up by itself.
HostAddresses lookUpHost(const std::string& host, int port, int timeoutMs,
                         const std::atomic<bool>& stop);

// Looks host up and tries its addresses in turn until tryOne takes one, all within timeoutMs.
// Each address gets its share of the time left, so one that never answers does not use up
// the time of those after it.
bool connectToAny(
    const std::string& host, int port, int timeoutMs, const std::atomic<bool>& stop,
    const std::function<bool(const addrinfo*, std::chrono::steady_clock::time_point)>& tryOne);

} // namespace platform
