// Idle CPU and resident memory of the program over a stretch of time (default 60 s), with its
// window shown and then hidden in the tray, against the floor program in the same two states,
// on a virtual display with a real notification area (Xvfb + trayer).
//   bench_idle [seconds] [--breakdown] [--also FILE]...
// --also measures another build of the program too (an earlier commit's, to compare in one run).
// --breakdown adds where the resident memory of each ends up at the end of each state, from
// /proc/PID/smaps: per mapped file, [heap], malloc arenas, thread stacks and other anonymous.
#include "httpserver/testhttpserver.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

// Resident KiB per contributor.
using Breakdown = std::map<QByteArray, long>;

struct Usage {
    double cpuMs = 0;  // on-CPU time of all live threads (schedstat), milliseconds
    long ticks = 0;    // user + system time of the whole process, clock ticks
    double rssKiB = 0; // mean resident memory over the stretch
    Breakdown parts;   // at the end of the stretch, with --breakdown
};

QByteArray slurp(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

double onCpuMs(qint64 pid) {
    double ns = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ns += slurp(tasks + '/' + t + QStringLiteral("/schedstat")).split(' ').value(0).toDouble();
    return ns / 1e6;
}

long ticks(qint64 pid) {
    const QByteArray stat = slurp(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return f.size() > 12 ? f[11].toLong() + f[12].toLong() : 0; // utime, stime
}

long residentKiB(qint64 pid) {
    for (const QByteArray& line : slurp(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// A glibc arena heap is a 64 MiB aligned reservation whose used front is read-write; a thread
// stack is an 8 MiB read-write mapping above its guard page.
QByteArray anonymousKind(quint64 start, quint64 sizeKiB, const QByteArray& perms,
                         const QByteArray& previousPerms, quint64 previousEnd) {
    constexpr quint64 kArenaAlign = 64ull << 20;
    if (perms.startsWith("rw") && start % kArenaAlign == 0 && sizeKiB <= (kArenaAlign >> 10))
        return "anon: malloc arenas";
    if (perms.startsWith("rw") && sizeKiB == 8192 && previousEnd == start &&
        previousPerms.startsWith("---"))
        return "anon: thread stacks";
    return "anon: other";
}

Breakdown readBreakdown(qint64 pid) {
    Breakdown parts;
    QByteArray kind, previousPerms;
    quint64 previousEnd = 0;
    for (const QByteArray& line : slurp(QStringLiteral("/proc/%1/smaps").arg(pid)).split('\n')) {
        if (line.startsWith("Rss:")) {
            parts[kind] += line.mid(4).trimmed().split(' ').value(0).toLong();
            continue;
        }
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash <= 0 || space < dash)
            continue;
        bool okStart = false, okEnd = false;
        const quint64 start = line.left(dash).toULongLong(&okStart, 16);
        const quint64 end = line.mid(dash + 1, space - dash - 1).toULongLong(&okEnd, 16);
        if (!okStart || !okEnd)
            continue; // a field line such as "Size:"
        const QList<QByteArray> f = line.simplified().split(' ');
        const QByteArray perms = f.value(1);
        const QByteArray name = f.size() > 5 ? f.mid(5).join(' ') : QByteArray();
        if (name.startsWith('/'))
            kind = name.mid(name.lastIndexOf('/') + 1);
        else if (!name.isEmpty())
            kind = name;
        else
            kind = anonymousKind(start, (end - start) >> 10, perms, previousPerms, previousEnd);
        previousPerms = perms;
        previousEnd = end;
    }
    return parts;
}

Usage measure(qint64 pid, int seconds, bool breakdown) {
    Usage u;
    const double cpu0 = onCpuMs(pid);
    const long ticks0 = ticks(pid);
    double rssSum = 0;
    for (int s = 0; s < seconds; ++s) {
        QThread::sleep(1);
        rssSum += double(residentKiB(pid));
    }
    u.cpuMs = onCpuMs(pid) - cpu0;
    u.ticks = ticks(pid) - ticks0;
    u.rssKiB = rssSum / seconds;
    if (breakdown)
        u.parts = readBreakdown(pid);
    return u;
}

int run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(10000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

struct Figures {
    Usage shown, tray;
    bool hidden = false;
};

Figures profile(const QString& exe, const QString& title, const QProcessEnvironment& env,
                int seconds, bool breakdown) {
    Figures f;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(exe, {});
    if (!p.waitForStarted(5000))
        return f;
    QThread::sleep(4); // start-up, the version check one second in, the tray icon docked
    f.shown = measure(p.processId(), seconds, breakdown);
    // The only icon docked sits at the right end of the tray bar at the top of the screen; with
    // no window manager a click on it, not minimising, is the way to the tray.
    run(QStringLiteral("xdotool"), {"mousemove", "1012", "12", "click", "1"}, env);
    QThread::sleep(2);
    f.hidden =
        run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", title}, env) != 0;
    f.tray = measure(p.processId(), seconds, breakdown);
    p.terminate();
    if (!p.waitForFinished(5000))
        p.kill();
    p.waitForFinished(2000);
    return f;
}

void print(const char* what, const Usage& floor, const Usage& program, int seconds) {
    const double floorCpu = 100.0 * floor.cpuMs / (seconds * 1000.0);
    const double programCpu = 100.0 * program.cpuMs / (seconds * 1000.0);
    std::printf("%s:\n", what);
    std::printf(
        "  CPU     floor %.3f %% (%.1f ms, %ld ticks)   program %.3f %% (%.1f ms, %ld ticks)"
        "   ratio %.2f (target <= 1.2)\n",
        floorCpu, floor.cpuMs, floor.ticks, programCpu, program.cpuMs, program.ticks,
        floor.cpuMs > 0 ? program.cpuMs / floor.cpuMs : 0.0);
    std::printf("  memory  floor %.0f KiB   program %.0f KiB   ratio %.2f (target <= 1.15)\n",
                floor.rssKiB, program.rssKiB,
                floor.rssKiB > 0 ? program.rssKiB / floor.rssKiB : 0.0);
}

// Contributors by how much more the program holds than the floor when shown; those within
// 64 KiB in both states are summed into one row.
void printBreakdown(const Figures& floor, const Figures& program) {
    std::map<QByteArray, bool> names;
    for (const Breakdown* b :
         {&floor.shown.parts, &floor.tray.parts, &program.shown.parts, &program.tray.parts})
        for (const auto& [name, kib] : *b)
            names[name] = true;
    struct Row {
        QByteArray name;
        long fs, ps, ft, pt;
    };
    std::vector<Row> rows;
    Row rest{"(others, each within 64 KiB)", 0, 0, 0, 0}, total{"total", 0, 0, 0, 0};
    for (const auto& [name, _] : names) {
        const auto at = [&](const Breakdown& b) {
            const auto it = b.find(name);
            return it == b.end() ? 0L : it->second;
        };
        const Row r{name, at(floor.shown.parts), at(program.shown.parts), at(floor.tray.parts),
                    at(program.tray.parts)};
        const bool small = std::abs(r.ps - r.fs) < 64 && std::abs(r.pt - r.ft) < 64;
        for (Row* sum : {&total, small ? &rest : nullptr}) {
            if (sum) {
                sum->fs += r.fs;
                sum->ps += r.ps;
                sum->ft += r.ft;
                sum->pt += r.pt;
            }
        }
        if (!small)
            rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.ps - a.fs > b.ps - b.fs; });
    rows.push_back(rest);
    rows.push_back(total);
    std::printf("resident memory by contributor at the end of each state, KiB (smaps Rss)\n");
    std::printf("  %-40s %8s %8s %7s   %8s %8s %7s\n", "", "floor", "program", "diff", "floor",
                "program", "diff");
    std::printf("  %-40s %25s   %25s\n", "", "--------- shown ---------",
                "--------- tray ----------");
    for (const Row& r : rows)
        std::printf("  %-40s %8ld %8ld %+7ld   %8ld %8ld %+7ld\n", r.name.left(40).constData(),
                    r.fs, r.ps, r.ps - r.fs, r.ft, r.pt, r.pt - r.ft);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 60;
    bool breakdown = false;
    QStringList others;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--breakdown") == 0)
            breakdown = true;
        else if (qstrcmp(argv[i], "--also") == 0 && i + 1 < argc)
            others << QString::fromLocal8Bit(argv[++i]);
        else
            seconds = std::max(1, std::atoi(argv[i]));
    }
    for (const char* tool : {"Xvfb", "trayer", "xdotool", "xdpyinfo"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("skipped: %s is missing (scripts/setup installs it)\n", tool);
            return 0;
        }
    }
    int display = 77;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) ||
           QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
        ++display;
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The program reads config.cfg beside itself: a copy in a fresh folder starts without one.
    QStringList programs;
    others.prepend(QStringLiteral(IDLE_PROGRAM));
    for (qsizetype i = 0; i < others.size(); ++i) {
        const QString folder = home.filePath(QStringLiteral("program-%1").arg(i));
        QDir().mkpath(folder);
        programs << folder + QStringLiteral("/halvex-radex");
        QFile::copy(others[i], programs.last());
    }

    testhttp::Server server; // the maker's site for the start-up version check: no box
    server.setReply(testhttp::Reply::text("v1.02"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("http_proxy"), QString::fromLatin1(server.proxyUrl()));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    QProcess xvfb, trayer;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(display), "-screen", "0",
                                        "1024x768x24", "-nolisten", "tcp"});
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        QThread::msleep(50);
        up = run(QStringLiteral("xdpyinfo"), {}, env) == 0;
    }
    if (!up) {
        std::printf("skipped: Xvfb did not start\n");
        return 0;
    }
    trayer.setProcessEnvironment(env);
    trayer.start(QStringLiteral("trayer"),
                 {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                  "--SetDockType", "false", "--transparent", "false"});
    QThread::sleep(1);

    std::printf("idle over %d s per state, on Xvfb with trayer as the notification area\n",
                seconds);
    const Figures floor =
        profile(QStringLiteral(IDLE_FLOOR), QStringLiteral("idle floor"), env, seconds, breakdown);
    for (qsizetype i = 0; i < programs.size(); ++i) {
        // A fresh user each: no key file or settings left by the one before.
        QDir(home.filePath(QStringLiteral(".local"))).removeRecursively();
        const Figures real =
            profile(programs[i], QStringLiteral("Halvex - Radex ONE"), env, seconds, breakdown);
        std::printf("%s\n", qPrintable(i == 0 ? QStringLiteral("program (this build)")
                                              : QStringLiteral("program (%1)").arg(others[i])));
        print("window shown", floor.shown, real.shown, seconds);
        const QByteArray tray = QByteArray("in the tray (window hidden: floor ") +
                                (floor.hidden ? "yes" : "NO") + ", program " +
                                (real.hidden ? "yes" : "NO") + ")";
        print(tray.constData(), floor.tray, real.tray, seconds);
        if (breakdown)
            printBreakdown(floor, real);
    }
    std::printf("version requests at the local site: %d\n", server.requestCount());

    trayer.terminate();
    trayer.waitForFinished(2000);
    xvfb.terminate();
    xvfb.waitForFinished(2000);
    return 0;
}
