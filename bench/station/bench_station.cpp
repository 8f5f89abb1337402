// The station against the Python peer at a 30 s period, side by side in one run, each reading
// its own simulated Radex ONE and submitting through the same loopback stand-in. Prints each
// one's resident memory and CPU per hour, and the station's share of the peer's.
//   bench_station [seconds, default 300]
#include "httpserver/testhttpserver.h"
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

extern char** environ;

namespace {

double residentMiB(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Subject {
    explicit Subject(const char* n) : name(n) {}
    const char* name;
    radexsim::Simulator sim;
    pid_t pid = -1;
    std::vector<double> rss;
    double cpu = 0; // seconds, user + system, all threads, whole life
};

// Output to /dev/null, as a service's would go to the journal.
pid_t spawn(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double endAndMeasure(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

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
