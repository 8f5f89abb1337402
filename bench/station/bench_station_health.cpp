// The station with every health check on (silent, unconfirmed, frozen, a dose-rate threshold it
// never reaches, so no alarm runs) against the same station with all of them off, side by side
// in one run at a 30 s period, each on its own simulated Radex ONE and the same loopback
// stand-in. Prints each one's resident memory and CPU per hour, and their ratios.
//   bench_station_health [seconds, default 300]
#include "httpserver/testhttpserver.h"
#include "stationbench.h"
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace stationbench;

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(60, std::atoi(argv[1])) : 300;
    testhttp::Server server;
    server.setReply(testhttp::Reply::text("ok<br>"));
    QTemporaryDir dir;
    setenv("http_proxy", server.proxyUrl().constData(), 1);
    unsetenv("no_proxy");

    Subject off{"checks off"};
    Subject on{"checks on"};
    const auto start = [&dir](const char* name, Subject& s, const QByteArray& alarms) {
        const QString folder = dir.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/config.cfg"));
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("[MAIN]\r\nPORT=" + QByteArray::fromStdString(s.sim.slavePath()) +
                   "\r\nuser=bench\r\npwd=secret\r\ninterval=30\r\n[ALARMS]\r\n" + alarms);
        file.close();
        setenv("STATE_DIRECTORY", QFile::encodeName(folder).constData(), 1);
        s.pid = spawn({STATION_PROGRAM, "--config", file.fileName().toStdString()});
    };
    start("off", off, "silent_periods=0\r\nunconfirmed_periods=0\r\nfrozen_readings=0\r\n");
    start("on", on, "threshold=900\r\nthreshold_clear=800\r\nthreshold_readings=2\r\n");
    if (off.pid < 0 || on.pid < 0) {
        std::printf("could not start both\n");
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(5))
            for (Subject* s : {&off, &on})
                s->rss.push_back(residentMiB(s->pid));
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (Subject* s : {&off, &on})
        s->cpu = endAndMeasure(s->pid);
    std::printf("%d s at a 30 s period, each against its own simulator; CPU over the whole run\n",
                seconds);
    for (Subject* s : {&off, &on})
        std::printf("%-11s resident %.1f MiB (median), CPU %.2f s per hour, %zu readings\n",
                    s->name, median(s->rss), s->cpu / elapsed * 3600.0, s->sim.frameCount() / 6);
    std::printf("checks on / off: memory %.2f, CPU %.2f (target CPU <= 1.1)\n",
                median(on.rss) / median(off.rss), on.cpu / off.cpu);
    return 0;
}
