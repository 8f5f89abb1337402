// radex-sim: a Radex ONE on a pseudo-terminal, for trying the program without a dosimeter.
#include "platform/serial/standinport.h"
#include "tools/radexsim/radexsim.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) {
    stopRequested = 1;
}

void usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--cpm N | --mean N [--drift N] [--seed N]] [--echo] [--noise N]\n"
                 "          [--name NAME] [--link PATH] [--serial TEXT] [--firmware X.Y]\n"
                 "  --cpm N      one fixed count rate for every answer\n"
                 "  --mean N     counts drawn from a Poisson distribution around N CPM (the\n"
                 "               default, around 25), the dose rate and dose following them\n"
                 "               (0.0057 uSv/h per CPM)\n"
                 "  --drift N    how far the mean wanders, CPM of spread per answer (default 1)\n"
                 "  --seed N     the same seed gives the same counts (default: the time)\n"
                 "  --echo       answer every request with the request itself, as a line that\n"
                 "               echoes (the program must find no count)\n"
                 "  --noise N    put N bytes a second of random noise on the line as well\n"
                 "  --name NAME  the name the program's port list offers it under (default "
                 "radex-sim)\n"
                 "  --link PATH  also make PATH a symbolic link to the port (e.g. /tmp/ttyRADEX)\n"
                 "  --serial TEXT  the serial number its identity answer carries\n"
                 "  --firmware X.Y the firmware version it answers (default 1.9)\n",
                 self);
}

// A decimal number from 0 to max, else an error message naming the option.
bool parseNumber(const char* text, double max, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && out >= 0 && out <= max;
}

std::uint32_t readLong(const radexsim::Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

} // namespace

int main(int argc, char** argv) {
    unsigned long cpm = 25;
    bool fixed = false;
    double mean = 25, drift = 1;
    std::uint64_t seed =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::string link;
    bool echo = false;
    long noise = 0;
    std::string name = "radex-sim";
    std::string serial;
    unsigned major = 1, minor = 9;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cpm" && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            cpm = std::strtoul(argv[++i], &end, 10);
            if (errno != 0 || *end != '\0' || cpm > 0xFFFFFFFFul) {
                std::fprintf(stderr, "radex-sim: --cpm wants a number from 0 to 4294967295\n");
                return 2;
            }
            fixed = true;
        } else if (arg == "--mean" && i + 1 < argc) {
            if (!parseNumber(argv[++i], 1e6, mean)) {
                std::fprintf(stderr, "radex-sim: --mean wants CPM, 0 to 1000000\n");
                return 2;
            }
        } else if (arg == "--drift" && i + 1 < argc) {
            if (!parseNumber(argv[++i], 1e6, drift)) {
                std::fprintf(stderr, "radex-sim: --drift wants CPM, 0 to 1000000\n");
                return 2;
            }
        } else if (arg == "--seed" && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            seed = std::strtoull(argv[++i], &end, 10);
            if (errno != 0 || *end != '\0' || end == argv[i]) {
                std::fprintf(stderr, "radex-sim: --seed wants a whole number\n");
                return 2;
            }
        } else if (arg == "--echo") {
            echo = true;
        } else if (arg == "--noise" && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            noise = std::strtol(argv[++i], &end, 10);
            if (errno != 0 || *end != '\0' || noise < 0 || noise > 100000) {
                std::fprintf(stderr, "radex-sim: --noise wants bytes a second, 0 to 100000\n");
                return 2;
            }
        } else if (arg == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else if (arg == "--serial" && i + 1 < argc) {
            serial = argv[++i];
            if (serial.empty() || serial.size() > 32) {
                std::fprintf(stderr, "radex-sim: --serial wants 1 to 32 characters\n");
                return 2;
            }
        } else if (arg == "--firmware" && i + 1 < argc) {
            char dot = 0;
            if (std::sscanf(argv[++i], "%u%c%u", &major, &dot, &minor) != 3 || dot != '.' ||
                major > 255 || minor > 255) {
                std::fprintf(stderr, "radex-sim: --firmware wants X.Y, each 0 to 255\n");
                return 2;
            }
        } else if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else {
            usage(argv[0]);
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    radexsim::Simulator sim;
    if (fixed)
        sim.setCpm(static_cast<std::uint32_t>(cpm));
    else
        sim.setVaried(mean, drift, seed);
    if (echo)
        sim.setMode(radexsim::Mode::Echo);
    if (!serial.empty())
        sim.setIdentity(serial, static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor));
    if (noise > 0)
        sim.setNoise({}, static_cast<int>(noise));
    if (!link.empty()) {
        ::unlink(link.c_str()); // a stale link from an earlier run
        if (::symlink(sim.terminalPath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "radex-sim: cannot create %s: %s\n", link.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    // Offered in the program's port list for as long as this runs.
    std::unique_ptr<platform::StandInPort> offered;
    std::string offerError;
    try {
        offered = std::make_unique<platform::StandInPort>(name, sim.terminalPath());
    } catch (const std::exception& e) {
        offerError = e.what();
    }

    if (fixed)
        std::printf("Radex ONE simulator on %s (CPM %lu)\n", sim.terminalPath().c_str(), cpm);
    else
        std::printf("Radex ONE simulator on %s (CPM around %g, drift %g, seed %llu)\n",
                    sim.terminalPath().c_str(), mean, drift, static_cast<unsigned long long>(seed));
    if (!link.empty())
        std::printf("Linked as %s\n", link.c_str());
    if (offered)
        std::printf(
            "Offered to the program as %s\n"
            "Start the program now (it lists the ports when it starts), pick that port in\n"
            "the Settings tab and press \"Check connection\". Ctrl-C stops the simulator.\n",
            offered->path().c_str());
    else
        std::fprintf(stderr, "radex-sim: not offered to the program's port list: %s\n",
                     offerError.c_str());
    std::fflush(stdout);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::size_t seen = 0;
    std::size_t answered = 0;
    radexsim::DeviceSettings held = sim.settings();
    int resets = 0;
    while (!stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto frames = sim.frames();
        for (; seen < frames.size(); ++seen) {
            std::printf("request %zu:", seen + 1);
            for (auto b : frames[seen].bytes)
                std::printf(" %02X", b);
            std::printf("\n");
        }
        // What each count answer said, so a person (or a test) can match what the program shows.
        const auto answers = sim.answers();
        for (; answered < answers.size(); ++answered) {
            const radexsim::Bytes& b = answers[answered].bytes;
            if (b.size() >= 34 && b[12] == 0x00 && b[13] == 0x08)
                std::printf("count %d: CPM %u, %.2f uSv/h, dose %.2f uSv\n",
                            answers[answered].frameNo, readLong(b, 28), readLong(b, 20) / 100.0,
                            readLong(b, 24) / 100.0);
        }
        // What the requests between cycles changed.
        const radexsim::DeviceSettings now = sim.settings();
        if (!(now == held)) {
            held = now;
            std::printf("settings: flags %u, threshold %u\n", unsigned(now.flags), now.threshold);
        }
        for (; resets < sim.doseResets(); ++resets)
            std::printf("dose reset %d\n", resets + 1);
        std::fflush(stdout);
    }
    if (!link.empty())
        ::unlink(link.c_str());
    return 0;
}
