// Idle CPU and resident memory of the program over a stretch of time (default 60 s), with its
// window shown and then hidden in the tray, against the floor program in the same two states,
// on a virtual display with a real notification area (Xvfb + trayer).
//   bench_idle [seconds]
#include "httpserver/testhttpserver.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <unistd.h>

namespace {

struct Usage {
    double cpuMs = 0;  // on-CPU time of all live threads (schedstat), milliseconds
    long ticks = 0;    // user + system time of the whole process, clock ticks
    double rssKiB = 0; // mean resident memory over the stretch
};

QByteArray Slurp(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

double OnCpuMs(qint64 pid) {
    double ns = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ns += Slurp(tasks + '/' + t + QStringLiteral("/schedstat")).split(' ').value(0).toDouble();
    return ns / 1e6;
}

long Ticks(qint64 pid) {
    const QByteArray stat = Slurp(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return f.size() > 12 ? f[11].toLong() + f[12].toLong() : 0; // utime, stime
}

long ResidentKiB(qint64 pid) {
    for (const QByteArray& line : Slurp(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

Usage Measure(qint64 pid, int seconds) {
    Usage u;
    const double cpu0 = OnCpuMs(pid);
    const long ticks0 = Ticks(pid);
    double rssSum = 0;
    for (int s = 0; s < seconds; ++s) {
        QThread::sleep(1);
        rssSum += double(ResidentKiB(pid));
    }
    u.cpuMs = OnCpuMs(pid) - cpu0;
    u.ticks = Ticks(pid) - ticks0;
    u.rssKiB = rssSum / seconds;
    return u;
}

int Run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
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

Figures Profile(const QString& exe, const QString& title, const QProcessEnvironment& env,
                int seconds) {
    Figures f;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(exe, {});
    if (!p.waitForStarted(5000))
        return f;
    QThread::sleep(4); // start-up, the version check one second in, the tray icon docked
    f.shown = Measure(p.processId(), seconds);
    // The only icon docked sits at the right end of the tray bar at the top of the screen; with
    // no window manager a click on it, not minimising, is the way to the tray.
    Run(QStringLiteral("xdotool"), {"mousemove", "1012", "12", "click", "1"}, env);
    QThread::sleep(2);
    f.hidden =
        Run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", title}, env) != 0;
    f.tray = Measure(p.processId(), seconds);
    p.terminate();
    if (!p.waitForFinished(5000))
        p.kill();
    p.waitForFinished(2000);
    return f;
}

void Print(const char* what, const Usage& floor, const Usage& program, int seconds) {
    const double floorCpu = 100.0 * floor.cpuMs / (seconds * 1000.0);
    const double programCpu = 100.0 * program.cpuMs / (seconds * 1000.0);
    std::printf("%s:\n", what);
    std::printf(
        "  CPU     floor %.3f %% (%.1f ms, %ld ticks)   program %.3f %% (%.1f ms, %ld ticks)"
        "   ratio %.2f (target <= 1.2)\n",
        floorCpu, floor.cpuMs, floor.ticks, programCpu, program.cpuMs, program.ticks,
        floor.cpuMs > 0 ? program.cpuMs / floor.cpuMs : 0.0);
    std::printf("  memory  floor %.0f KiB   program %.0f KiB   ratio %.2f (target <= 1.2)\n",
                floor.rssKiB, program.rssKiB,
                floor.rssKiB > 0 ? program.rssKiB / floor.rssKiB : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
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
    const QString program = home.filePath(QStringLiteral("halvex-radex"));
    QFile::copy(QStringLiteral(IDLE_PROGRAM), program);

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
        up = Run(QStringLiteral("xdpyinfo"), {}, env) == 0;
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
        Profile(QStringLiteral(IDLE_FLOOR), QStringLiteral("idle floor"), env, seconds);
    const Figures real = Profile(program, QStringLiteral("Halvex - Radex ONE"), env, seconds);
    Print("window shown", floor.shown, real.shown, seconds);
    const QByteArray tray = QByteArray("in the tray (window hidden: floor ") +
                            (floor.hidden ? "yes" : "NO") + ", program " +
                            (real.hidden ? "yes" : "NO") + ")";
    Print(tray.constData(), floor.tray, real.tray, seconds);
    std::printf("version requests at the local site: %d\n", server.requestCount());

    trayer.terminate();
    trayer.waitForFinished(2000);
    xvfb.terminate();
    xvfb.waitForFinished(2000);
    return 0;
}
