// The station against the Python peer at a 30 s period, side by side in one run, each reading
// its own simulated Radex ONE and submitting through the same loopback stand-in. Prints each
// one's resident memory and CPU per hour, and the station's share of the peer's.
//   bench_station [seconds, default 300]
#include "httpserver/testhttpserver.h"
#include "stationbench.h"
#include "tools/radexsim/radexsim.h"
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace stationbench;

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(60, std::atoi(argv[1])) : 300;
    testhttp::Server server;
    server.setReply(testhttp::Reply::text("ok<br>"));
    QTemporaryDir dir;
    setenv("http_proxy", server.proxyUrl().constData(), 1);
    unsetenv("no_proxy");
    setenv("STATE_DIRECTORY", QFile::encodeName(dir.filePath(QStringLiteral("state"))).constData(),
           1);

    Subject station{"station"};
    Subject peer{"python peer"};
    const QString config = dir.filePath(QStringLiteral("config.cfg"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("[MAIN]\r\nPORT=" + QByteArray::fromStdString(station.sim.slavePath()) +
               "\r\nuser=bench\r\npwd=secret\r\ninterval=30\r\n");
    file.close();

    station.pid = spawn({STATION_PROGRAM, "--config", config.toStdString()});
    peer.pid = spawn({PYTHON3, PEER_SCRIPT, "--port", peer.sim.slavePath(), "--user", "bench",
                      "--password", "secret", "--interval", "30", "--host", SERVICE_HOST});
    if (station.pid < 0 || peer.pid < 0) {
        std::printf("could not start both\n");
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Memory from the first reading on, when both hold what they keep holding.
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(5))
            for (Subject* s : {&station, &peer})
                s->rss.push_back(residentMiB(s->pid));
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (Subject* s : {&station, &peer})
        s->cpu = endAndMeasure(s->pid);

    std::printf("%d s at a 30 s period, each against its own simulator, %d submissions in all;\n"
                "CPU over the whole run, start included, as user + system time of every thread\n",
                seconds, server.requestCount());
    double rss[2], cpu[2];
    int i = 0;
    for (Subject* s : {&station, &peer}) {
        rss[i] = median(s->rss);
        cpu[i] = s->cpu / elapsed * 3600.0;
        std::printf("%-12s resident %.1f MiB (median; max %.1f), CPU %.2f s per hour, %zu "
                    "readings\n",
                    s->name, rss[i], *std::max_element(s->rss.begin(), s->rss.end()), cpu[i],
                    s->sim.frameCount() / 6);
        ++i;
    }
    std::printf("station / peer: memory %.2f, CPU %.2f (target <= 0.5 each)\n", rss[0] / rss[1],
                cpu[0] / cpu[1]);
    return 0;
}
