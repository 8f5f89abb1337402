#pragma once
// What the station benches share: a program started with its output to /dev/null, its
// resident memory, its CPU at the end, a median.
#include "tools/radexsim/radexsim.h"
#include <QDir>
#include <QFile>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace stationbench {

inline double residentMiB(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

inline double median(std::vector<double> v) {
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
inline pid_t spawn(const std::vector<std::string>& args) {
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

inline double endAndMeasure(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User + system seconds the process has used so far, every thread.
inline double cpuSeconds(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           double(sysconf(_SC_CLK_TCK));
}

// CPU of one process and of every thread it had, the ended ones too (the HTTP transfer's, the
// MQTT client's starter): the microseconds of a cgroup v2 of its own where one can be made
// (root, /sys/fs/cgroup or the hybrid /sys/fs/cgroup/unified), else /proc's clock ticks, too
// coarse for a station's few milliseconds a minute.
class CpuMeter {
public:
    CpuMeter() = default;
    CpuMeter(const CpuMeter&) = delete;
    CpuMeter& operator=(const CpuMeter&) = delete;
    ~CpuMeter() {
        if (!group_.isEmpty())
            QDir().rmdir(group_); // empty once the process has ended
    }
    void attach(pid_t pid, const QString& name) {
        pid_ = pid;
        for (const QString& base :
             {QStringLiteral("/sys/fs/cgroup"), QStringLiteral("/sys/fs/cgroup/unified")}) {
            if (!QFile::exists(base + QStringLiteral("/cgroup.procs")))
                continue; // not a cgroup v2 hierarchy (v1's tmpfs)
            const QString group =
                base + QStringLiteral("/halvex-bench-%1-%2").arg(::getpid()).arg(name);
            if (!QDir().mkpath(group))
                continue;
            QFile procs(group + QStringLiteral("/cgroup.procs"));
            if (procs.open(QIODevice::WriteOnly) && procs.write(QByteArray::number(pid)) > 0 &&
                procs.flush()) {
                group_ = group;
                return;
            }
            QDir().rmdir(group);
        }
    }
    bool precise() const { return !group_.isEmpty(); }
    double seconds() const {
        if (group_.isEmpty())
            return cpuSeconds(pid_);
        QFile f(group_ + QStringLiteral("/cpu.stat"));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("usage_usec "))
                return line.mid(11).toDouble() / 1e6;
        return -1;
    }

private:
    pid_t pid_ = -1;
    QString group_;
};

} // namespace stationbench
