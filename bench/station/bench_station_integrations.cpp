// The station with MQTT and metrics on against the same station with both off, side by side in
// one run at a 30 s period, each on its own simulated Radex ONE, submitting to one loopback
// stand-in; the first publishes to a real mosquitto and is scraped every 15 s. Several such
// pairs at once; prints each pair's resident memory, CPU per hour and the differences, and
// their medians.
//   bench_station_integrations [seconds, default 300] [pairs, default 5]
#include "httpserver/testhttpserver.h"
#include "stationbench.h"
#include "tools/radexsim/radexsim.h"
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using namespace stationbench;

namespace {

// One GET /metrics as Prometheus would make it; the answer's length.
long scrape(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    long total = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const char request[] = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        if (::write(fd, request, sizeof request - 1) > 0) {
            total = 0;
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                total += n;
        }
    }
    ::close(fd);
    return total;
}

// Reading lines in a state folder's history.
int historyReadings(const QString& folder) {
    int n = 0;
    for (const QFileInfo& f : QDir(folder).entryInfoList({QStringLiteral("history-*.csv")})) {
        QFile file(f.filePath());
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                n += line.count(',') == 5 && !line.contains(",,,,") && !line.startsWith("UTC");
    }
    return n;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(120, std::atoi(argv[1])) : 300;
    const int pairs = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 8) : 5;
    testhttp::Server server;
    server.setReply(testhttp::Reply::text("ok<br>"));
    QTemporaryDir dir;
    setenv("http_proxy", server.proxyUrl().constData(), 1);
    unsetenv("no_proxy");

    const quint16 brokerPort = testhttp::closedPort();
    QFile brokerConf(dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!brokerConf.open(QIODevice::WriteOnly))
        return 1;
    brokerConf.write("listener " + QByteArray::number(brokerPort) +
                     " 127.0.0.1\nallow_anonymous true\nuser root\n");
    brokerConf.close();
    const pid_t broker = spawn({"/usr/sbin/mosquitto", "-c", brokerConf.fileName().toStdString()});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Pairs side by side: each pair's on and off share the machine's moment, and the pairs
    // together give a median.
    struct Pair {
        Subject on{"on"};
        Subject off{"off"};
        CpuMeter cpu[2];
        quint16 metricsPort = testhttp::closedPort();
        double steadyFrom[2] = {-1, -1};
        double steady[2] = {0, 0}; // seconds per hour
    };
    std::vector<std::unique_ptr<Pair>> all;
    for (int i = 0; i < pairs; ++i) {
        auto pair = std::make_unique<Pair>();
        for (Subject* s : {&pair->on, &pair->off}) {
            const QString name = QStringLiteral("%1-%2").arg(QLatin1String(s->name)).arg(i);
            const QString folder = dir.filePath(name);
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/config.cfg"));
            if (!file.open(QIODevice::WriteOnly))
                return 1;
            file.write("[MAIN]\r\nPORT=" + QByteArray::fromStdString(s->sim.slavePath()) +
                       "\r\nuser=bench\r\npwd=secret\r\ninterval=30\r\n");
            if (s == &pair->on)
                // A prefix each, as every simulator's port has the same name ("tty"): one
                // client id for all would have the broker drop each for the next.
                file.write("[MQTT]\r\nenabled=1\r\nhost=127.0.0.1\r\nport=" +
                           QByteArray::number(brokerPort) + "\r\nprefix=halvex-radex/bench-" +
                           QByteArray::number(i) + "\r\n[METRICS]\r\nenabled=1\r\nport=" +
                           QByteArray::number(pair->metricsPort) + "\r\n");
            file.close();
            setenv("STATE_DIRECTORY", QFile::encodeName(folder).constData(), 1);
            s->pid = spawn({STATION_PROGRAM, "--config", file.fileName().toStdString()});
            if (s->pid < 0) {
                std::printf("could not start a station\n");
                return 1;
            }
            pair->cpu[s == &pair->on ? 0 : 1].attach(s->pid, name);
        }
        all.push_back(std::move(pair));
    }
    if (broker < 0) {
        std::printf("could not start the broker\n");
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    int scrapes = 0, tick = 0;
    // From the end of the first minute on: the running cost, without the start.
    auto steadyStart = t0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ++tick;
        for (auto& p : all) {
            if (tick % 15 == 0 && scrape(p->metricsPort) > 0)
                ++scrapes;
            if (tick == 60)
                for (int k = 0; k < 2; ++k)
                    p->steadyFrom[k] = p->cpu[k].seconds();
            if (tick > 5)
                for (Subject* s : {&p->on, &p->off})
                    s->rss.push_back(residentMiB(s->pid));
        }
        if (tick == 60)
            steadyStart = std::chrono::steady_clock::now();
    }
    const double steadySeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - steadyStart).count();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (auto& p : all)
        for (int k = 0; k < 2; ++k)
            p->steady[k] = (p->cpu[k].seconds() - p->steadyFrom[k]) / steadySeconds * 3600.0;
    for (auto& p : all)
        for (Subject* s : {&p->on, &p->off})
            s->cpu = endAndMeasure(s->pid);
    endAndMeasure(broker);

    std::printf("%d s at a 30 s period, %d pairs, %d submissions in all, %d scrapes of the "
                "metrics; CPU from %s\n",
                seconds, pairs, server.requestCount(), scrapes,
                all[0]->cpu[0].precise() ? "each station's own cgroup (microseconds)"
                                         : "/proc (clock ticks: coarse)");
    std::vector<double> steadyRatios, wholeRatios, memory;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Pair& p = *all[i];
        const double steadyRatio = p.steady[0] / p.steady[1], wholeRatio = p.on.cpu / p.off.cpu;
        const double more = median(p.on.rss) - median(p.off.rss);
        steadyRatios.push_back(steadyRatio);
        wholeRatios.push_back(wholeRatio);
        memory.push_back(more);
        std::printf("pair %zu: resident on %.2f, off %.2f MiB (medians; %+.2f); CPU after the "
                    "first minute on %.3f, off %.3f s per hour (%.2f); whole run on %.3f, off "
                    "%.3f s (%.2f); %d and %d readings\n",
                    i + 1, median(p.on.rss), median(p.off.rss), more, p.steady[0], p.steady[1],
                    steadyRatio, p.on.cpu / elapsed * 3600.0, p.off.cpu / elapsed * 3600.0,
                    wholeRatio, historyReadings(dir.filePath(QStringLiteral("on-%1").arg(i))),
                    historyReadings(dir.filePath(QStringLiteral("off-%1").arg(i))));
    }
    std::printf("median of %d pairs: on - off memory %+.2f MiB (target <= +1.5); on / off CPU "
                "%.2f after the first minute (target <= 1.5), %.2f over the whole run with the "
                "start\n",
                pairs, median(memory), median(steadyRatios), median(wholeRatios));
    return 0;
}
