// radexsim::Simulator for the Windows test programs: a pseudo-terminal cannot live inside a
// Windows process, so the simulator runs beside it as the Linux program radex-sim-host
// (wine starts Linux programs too), behind a COM port of the prefix that links to its
// terminal; this side drives it over a loopback connection. Only what the Windows tests use
// is here; a test that needs more fails to link.
#include "tools/radexsim/radexsim.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

namespace radexsim {
namespace {

// The connection and the name, kept in the members the pseudo-terminal build uses for its
// own ends: master_ holds the socket, nodePath_ the port name.
SOCKET socketOf(int master) {
    return static_cast<SOCKET>(master);
}

void sendLine(SOCKET s, const std::string& line) {
    const std::string text = line + "\n";
    if (::send(s, text.data(), static_cast<int>(text.size()), 0) != static_cast<int>(text.size()))
        throw std::runtime_error("radex-sim-host: connection lost");
}

Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

const char* modeName(Mode mode) {
    switch (mode) {
    case Mode::Normal:
        return "normal";
    case Mode::Silent:
        return "silent";
    case Mode::Late:
        return "late";
    case Mode::Short:
        return "short";
    case Mode::Long:
        return "long";
    case Mode::Garbage:
        return "garbage";
    case Mode::Echo:
        return "echo";
    case Mode::Trickle:
        return "trickle";
    }
    return "normal";
}

} // namespace

Simulator::Simulator() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("radex-sim-host: no Winsock");
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (listener == INVALID_SOCKET ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("radex-sim-host: cannot listen on 127.0.0.1");

    // Wine maps the Linux root to drive Z:.
    std::string command = "Z:" + std::string(RADEX_SIM_HOST) + " --connect " +
                          std::to_string(ntohs(addr.sin_port)) + " --dosdevices " +
                          HALVEX_WINEPREFIX "/dosdevices";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        throw std::runtime_error("radex-sim-host: cannot start " + command);
    // For a Linux program wine hands back no process handle and stale bytes for the thread's:
    // closing that "handle" closed an unrelated one of ours (the registry's, as it happened).
    if (process.hProcess) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    timeval limit{30, 0};
    const SOCKET s = ::select(0, &readable, nullptr, nullptr, &limit) == 1
                         ? ::accept(listener, nullptr, nullptr)
                         : INVALID_SOCKET;
    ::closesocket(listener);
    if (s == INVALID_SOCKET)
        throw std::runtime_error("radex-sim-host: did not connect within 30 s");
    master_ = static_cast<int>(s);

    // The first line names the port; everything after it is read on the reader thread.
    std::string first;
    char c;
    while (::recv(s, &c, 1, 0) == 1 && c != '\n')
        first += c;
    if (first.rfind("ready ", 0) != 0)
        throw std::runtime_error("radex-sim-host: " + first);
    nodePath_ = slavePath_ = first.substr(6);

    thread_ = std::thread([this] {
        std::string input;
        char buf[4096];
        for (;;) {
            const int n = ::recv(socketOf(master_), buf, sizeof buf, 0);
            if (n <= 0)
                break;
            input.append(buf, static_cast<std::size_t>(n));
            for (std::size_t eol; (eol = input.find('\n')) != std::string::npos;) {
                const std::string line = input.substr(0, eol);
                input.erase(0, eol + 1);
                std::lock_guard lock(mutex_);
                if (line.rfind("frame ", 0) == 0) {
                    const std::size_t gap = line.find(' ', 6);
                    const auto age = std::chrono::microseconds(std::stoll(line.substr(6, gap - 6)));
                    frames_.push_back({fromHex(line.substr(gap + 1)), Clock::now() - age});
                } else {
                    // The answer to a command: counted in the input_ buffer's size.
                    input_.push_back(line == "ok" ? 1 : 0);
                }
                framesChanged_.notify_all();
            }
        }
        std::lock_guard lock(mutex_);
        stop_ = true;
        framesChanged_.notify_all();
    });
}

Simulator::~Simulator() {
    ::shutdown(socketOf(master_), SD_BOTH);
    thread_.join();
    ::closesocket(socketOf(master_));
    WSACleanup();
}

namespace {
// Sends a command and waits for its answer (the host applies commands in order); returns with
// the lock held, so nothing the host reports after the answer slips in before the caller acts.
std::unique_lock<std::mutex> command(SOCKET s, std::mutex& mutex, std::condition_variable& changed,
                                     Bytes& answers, const bool& stopped, const std::string& line) {
    std::unique_lock lock(mutex);
    const std::size_t before = answers.size();
    sendLine(s, line);
    if (!changed.wait_for(lock, std::chrono::seconds(10),
                          [&] { return stopped || answers.size() > before; }) ||
        stopped || answers.back() != 1)
        throw std::runtime_error("radex-sim-host: no answer to " + line);
    return lock;
}
} // namespace

void Simulator::setCpm(std::uint32_t cpm) {
    const auto lock = command(socketOf(master_), mutex_, framesChanged_, input_, stop_,
                              "cpm " + std::to_string(cpm));
    cpm_ = cpm;
}

std::uint32_t Simulator::cpm() const {
    std::lock_guard lock(mutex_);
    return cpm_;
}

void Simulator::setMode(Mode mode, int param) {
    command(socketOf(master_), mutex_, framesChanged_, input_, stop_,
            std::string("mode ") + modeName(mode) + " " + std::to_string(param));
}

std::vector<ReceivedFrame> Simulator::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::size_t Simulator::frameCount() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

bool Simulator::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return framesChanged_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

void Simulator::clearRecords() {
    const auto lock = command(socketOf(master_), mutex_, framesChanged_, input_, stop_, "clear");
    frames_.clear();
}

} // namespace radexsim
