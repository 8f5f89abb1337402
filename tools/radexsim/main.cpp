// radex-sim: a Radex ONE on a pseudo-terminal, for trying the program without a dosimeter.
#include "platform/serial/standinport.h"
#include "tools/radexsim/radexsim.h"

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
                 "usage: %s [--cpm N] [--echo] [--noise N] [--name NAME] [--link PATH]\n"
                 "  --cpm N      count rate the device reports (default 25)\n"
                 "  --echo       answer every request with the request itself, as a line that\n"
                 "               echoes (the program must find no count)\n"
                 "  --noise N    put N bytes a second of random noise on the line as well\n"
                 "  --name NAME  the name the program's port list offers it under (default "
                 "radex-sim)\n"
                 "  --link PATH  also make PATH a symbolic link to the port (e.g. /tmp/ttyRADEX)\n",
                 self);
}

} // namespace

int main(int argc, char** argv) {
    unsigned long cpm = 25;
    std::string link;
    bool echo = false;
    long noise = 0;
    std::string name = "radex-sim";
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
        } else if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else {
            usage(argv[0]);
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    radexsim::Simulator sim;
    sim.setCpm(static_cast<std::uint32_t>(cpm));
    if (echo)
        sim.setMode(radexsim::Mode::Echo);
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

    std::printf("Radex ONE simulator on %s (CPM %lu)\n", sim.terminalPath().c_str(), cpm);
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
    while (!stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto frames = sim.frames();
        for (; seen < frames.size(); ++seen) {
            std::printf("request %zu:", seen + 1);
            for (auto b : frames[seen].bytes)
                std::printf(" %02X", b);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    if (!link.empty())
        ::unlink(link.c_str());
    return 0;
}
