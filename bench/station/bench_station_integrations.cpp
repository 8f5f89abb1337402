// The station with MQTT and metrics on against the same station with both off, side by side in
// one run at a 30 s period, each on its own simulated Radex ONE, submitting to one loopback
// stand-in; the first publishes to a real mosquitto and is scraped every 15 s. Prints resident
// memory, CPU per hour and the differences.
//   bench_station_integrations [seconds, default 300]
#include "httpserver/testhttpserver.h"
#include "stationbench.h"
#include "tools/radexsim/radexsim.h"
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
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
    const int seconds = argc > 1 ? std::max(60, std::atoi(argv[1])) : 300;
    testhttp::Server server;
    server.setReply(testhttp::Reply::text("ok<br>"));
    QTemporaryDir dir;
    setenv("http_proxy", server.proxyUrl().constData(), 1);
    unsetenv("no_proxy");

    const quint16 brokerPort = testhttp::closedPort(), metricsPort = testhttp::closedPort();
    QFile brokerConf(dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!brokerConf.open(QIODevice::WriteOnly))
        return 1;
    brokerConf.write("listener " + QByteArray::number(brokerPort) +
                     " 127.0.0.1\nallow_anonymous true\nuser root\n");
    brokerConf.close();
    const pid_t broker = spawn({"/usr/sbin/mosquitto", "-c", brokerConf.fileName().toStdString()});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    Subject on{"on"};
    Subject off{"off"};
    for (Subject* s : {&on, &off}) {
        const QString folder = dir.filePath(QString::fromLatin1(s->name));
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/config.cfg"));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("[MAIN]\r\nPORT=" + QByteArray::fromStdString(s->sim.slavePath()) +
                   "\r\nuser=bench\r\npwd=secret\r\ninterval=30\r\n");
        if (s == &on)
            file.write(
                "[MQTT]\r\nenabled=1\r\nhost=127.0.0.1\r\nport=" + QByteArray::number(brokerPort) +
                "\r\n[METRICS]\r\nenabled=1\r\nport=" + QByteArray::number(metricsPort) + "\r\n");
        file.close();
        setenv("STATE_DIRECTORY", QFile::encodeName(folder).constData(), 1);
        s->pid = spawn({STATION_PROGRAM, "--config", file.fileName().toStdString()});
    }
    if (on.pid < 0 || off.pid < 0 || broker < 0) {
        std::printf("could not start the stations and the broker\n");
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    int scrapes = 0, tick = 0;
    // From the end of the first minute on: the running cost, without the start.
    double steadyFrom[2] = {-1, -1};
    auto steadyStart = t0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (++tick % 15 == 0 && scrape(metricsPort) > 0)
            ++scrapes;
        if (tick == 60) {
            steadyFrom[0] = cpuSeconds(on.pid);
            steadyFrom[1] = cpuSeconds(off.pid);
            steadyStart = std::chrono::steady_clock::now();
        }
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(5))
            for (Subject* s : {&on, &off})
                s->rss.push_back(residentMiB(s->pid));
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double steadySeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - steadyStart).count();
    const double steady[2] = {(cpuSeconds(on.pid) - steadyFrom[0]) / steadySeconds * 3600.0,
                              (cpuSeconds(off.pid) - steadyFrom[1]) / steadySeconds * 3600.0};
    for (Subject* s : {&on, &off})
        s->cpu = endAndMeasure(s->pid);
    endAndMeasure(broker);

    std::printf("%d s at a 30 s period, %d submissions in all, %d scrapes of the metrics\n",
                seconds, server.requestCount(), scrapes);
    for (Subject* s : {&on, &off})
        std::printf("MQTT+metrics %-3s resident %.2f MiB (median; max %.2f), CPU %.2f s per hour, "
                    "%zu readings\n",
                    s->name, median(s->rss), *std::max_element(s->rss.begin(), s->rss.end()),
                    s->cpu / elapsed * 3600.0,
                    historyReadings(dir.filePath(QString::fromLatin1(s->name))));
    std::printf("after the first minute: CPU on %.2f, off %.2f s per hour\n", steady[0], steady[1]);
    std::printf("on - off: memory %+.2f MiB (target <= +1.5); on / off: CPU %.2f over the whole "
                "run, %.2f after the first minute (target <= 1.5)\n",
                median(on.rss) - median(off.rss), on.cpu / off.cpu, steady[0] / steady[1]);
    return 0;
}
