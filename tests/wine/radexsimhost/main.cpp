// radex-sim-host: the Radex ONE simulator for a Windows test program under wine. The test
// starts it (wine runs Linux programs too) with a loopback port it listens on; this program
// connects there, makes the first free dosdevices/comN of the prefix a link to the
// simulator's pseudo-terminal, says "ready COMn" and then follows the test's commands, one
// a line, each answered with "ok":
//   cpm N | mode NAME PARAM | clear
// and reports every request frame as it arrives: "frame AGE_US HEX" (AGE_US: how long ago
// its last byte was read, so the test can place it on its own clock). It ends when the test
// closes the connection.
#include "tools/radexsim/radexsim.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex sendMutex;

bool sendLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    std::lock_guard lock(sendMutex);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

const std::map<std::string, radexsim::Mode> kModes = {
    {"normal", radexsim::Mode::Normal}, {"silent", radexsim::Mode::Silent},
    {"late", radexsim::Mode::Late},     {"short", radexsim::Mode::Short},
    {"long", radexsim::Mode::Long},     {"garbage", radexsim::Mode::Garbage},
    {"echo", radexsim::Mode::Echo},     {"trickle", radexsim::Mode::Trickle},
};

bool apply(radexsim::Simulator& sim, const std::string& line, std::size_t& seen) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "cpm") {
        unsigned long cpm = 0;
        if (!(in >> cpm))
            return false;
        sim.setCpm(static_cast<std::uint32_t>(cpm));
    } else if (command == "mode") {
        std::string name;
        int param = 0;
        in >> name >> param;
        const auto mode = kModes.find(name);
        if (mode == kModes.end())
            return false;
        sim.setMode(mode->second, param);
    } else if (command == "clear") {
        sim.clearRecords();
        seen = 0;
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string dosdevices;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--connect") == 0)
            port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--dosdevices") == 0)
            dosdevices = argv[i + 1];
    }
    if (port <= 0 || port > 65535 || dosdevices.empty()) {
        std::fprintf(stderr, "usage: %s --connect PORT --dosdevices FOLDER\n", argv[0]);
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 1;

    radexsim::Simulator sim;
    // Test programs run side by side in one prefix: the first name nobody holds is ours
    // (symlink fails on one that exists). Wine opens COM numbers above 9 by the device name
    // only, which is how the program opens every port.
    std::string link, name;
    for (int n = 20; n < 256 && link.empty(); ++n) {
        const std::string path = dosdevices + "/com" + std::to_string(n);
        if (::symlink(sim.terminalPath().c_str(), path.c_str()) == 0) {
            link = path;
            name = "COM" + std::to_string(n);
        }
    }
    if (link.empty() || !sendLine(fd, "ready " + name)) {
        sendLine(fd, "no free COM port in " + dosdevices);
        return 1;
    }

    std::mutex seenMutex;
    std::size_t seen = 0;
    bool done = false;
    std::thread reporter([&] {
        for (;;) {
            std::unique_lock lock(seenMutex);
            if (done)
                return;
            const std::size_t from = seen;
            lock.unlock();
            sim.waitForFrames(from + 1, std::chrono::milliseconds(20));
            lock.lock();
            const auto frames = sim.frames();
            const auto now = radexsim::Clock::now();
            for (; seen < frames.size(); ++seen) {
                const auto age =
                    std::chrono::duration_cast<std::chrono::microseconds>(now - frames[seen].at)
                        .count();
                std::string line = "frame " + std::to_string(age) + " ";
                for (auto b : frames[seen].bytes) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02X", b);
                    line += hex;
                }
                sendLine(fd, line);
            }
        }
    });

    std::string input;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        input.append(buf, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = input.find('\n')) != std::string::npos;) {
            const std::string line = input.substr(0, eol);
            input.erase(0, eol + 1);
            bool ok;
            {
                // Frames before a "clear" are reported before its answer, none after it.
                std::lock_guard lock(seenMutex);
                ok = apply(sim, line, seen);
            }
            sendLine(fd, ok ? "ok" : "unknown: " + line);
        }
    }
    {
        std::lock_guard lock(seenMutex);
        done = true;
    }
    reporter.join();
    ::unlink(link.c_str());
    ::close(fd);
    return 0;
}
