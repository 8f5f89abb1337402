// The history window as a person meets it, on files as the program writes them (a `submitted`
// line and its later outcome line per reading, every 30 s): the first open of a year and of
// five years to "All", each in a fresh process with the files put out of the page cache; the
// CPU of one pointer move over five years; idle CPU with "All" open against the window with no
// history; memory per reading shown and after the window closes; and appending one line
// against one settings write. Figures as ratios to their targets (below 1 meets it).
//
//   bench_history                 everything, in a temporary folder
//   bench_history --fixtures DIR  the same, the files kept in DIR (written only when missing)
//   bench_history --child ...     one measurement in this fresh process (used by the above)
#include "platform/settingsfile/inifile.h"
#include "service/history/historyfile.h"
#include "service/history/historyformat.h"
#include "ui/history/historygraph.h"
#include "ui/history/historywindow.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kYearTargetMs = 150, kFiveYearsTargetMs = 600, kHoverTargetMs = 2,
                 kIdleTarget = 1.2, kBytesTarget = 12;

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// "2026-12-20T07:20:49Z,2026-12-20 08:20:49" without the time-zone machinery per line: the
// local offset is looked up once an hour.
void appendTimes(QByteArray& out, std::int64_t utc, std::int64_t offset) {
    const auto civil = [&out](std::int64_t t, char dateTime, bool zulu) {
        std::int64_t days = t / 86400, s = t % 86400;
        // Civil from days, after H. Hinnant.
        days += 719468;
        const std::int64_t era = days / 146097, doe = days - era * 146097;
        const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const std::int64_t mp = (5 * doy + 2) / 153;
        const int d = int(doy - (153 * mp + 2) / 5 + 1), m = int(mp < 10 ? mp + 3 : mp - 9);
        const int y = int(yoe + era * 400 + (m <= 2));
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d%s", y, m, d, dateTime,
                      int(s / 3600), int(s / 60 % 60), int(s % 60), zulu ? "Z" : "");
        out += text;
    };
    civil(utc, 'T', true);
    out += ',';
    civil(utc + offset, ' ', false);
}

// A reading every 30 s for `days` days up to now, as the program writes them while uploading:
// the reading as submitted, then its answer. Returns the number of readings.
std::size_t writeHistory(const QString& folder, int days) {
    QDir().mkpath(folder);
    const std::int64_t end = QDateTime::currentSecsSinceEpoch();
    const std::int64_t start = end - std::int64_t(days) * 86400;
    std::size_t readings = 0;
    QFile file;
    QDate month;
    QByteArray buffer;
    const auto flush = [&] {
        if (file.isOpen())
            file.write(buffer);
        buffer.clear();
    };
    std::uint32_t noise = 12345;
    std::int64_t offset = 0, offsetUntil = 0;
    for (std::int64_t t = start; t < end; t += 30) {
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
        if (t >= offsetUntil) {
            offset = utc.toLocalTime().offsetFromUtc();
            offsetUntil = t - t % 3600 + 3600;
        }
        const QDate m(int(utc.date().year()), utc.date().month(), 1);
        if (m != month) {
            flush();
            file.close();
            month = m;
            file.setFileName(QDir(folder).filePath(historyFileName(m)));
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(kHistoryHeader);
        }
        noise = noise * 1103515245u + 12345u;
        const std::uint32_t rate = 8 + (noise >> 20) % 10;
        const std::size_t times = std::size_t(buffer.size());
        appendTimes(buffer, t, offset);
        const QByteArray stamp = buffer.mid(qsizetype(times));
        buffer += ',' + QByteArray::number(15 + (noise >> 16) % 20) + ',' + centiText(rate) + ',' +
                  centiText(quint32(readings / 12)) + ",submitted\n";
        buffer += stamp + ",,,,confirmed\n";
        if (buffer.size() > (4 << 20))
            flush();
        ++readings;
    }
    flush();
    return readings;
}

// Out of the page cache, as after a restart of the machine; fadvise needs no root.
void evict(const QString& folder) {
    for (const QString& name :
         QDir(folder).entryList({QStringLiteral("history-*.csv")}, QDir::Files)) {
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void moveTo(QWidget* widget, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// After a window with no history (the program's own windows are up when one opens the
// history), opens the window on the folder, chooses "All" and waits for the graph to show
// `expected` readings; prints "open <ms> <shown> <KiB grown>". With `hover`, then moves the pointer
// over the graph and prints "hover <ms of CPU a move>"; then closes the window and prints "closed
// <KiB still grown>". With `idle` seconds, prints "idle <CPU seconds>" over that time with the
// window open instead.
int child(const QString& folder, std::size_t expected, bool hover, int idle) {
    {
        // The running program has drawn its own window before the history is asked for: the
        // fonts and the style are loaded. So does this process, with no history.
        QTemporaryDir empty;
        HistoryWindow window(empty.path());
        window.show();
        window.findChild<HistoryGraph*>(QStringLiteral("graph"))->grab();
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QCoreApplication::processEvents();
    malloc_trim(0);
    const long before = residentKiB();
    QElapsedTimer clock;
    clock.start();
    auto* window = new HistoryWindow(folder);
    window->resize(900, 420);
    window->show();
    window->findChild<QComboBox*>(QStringLiteral("rangeCombo"))
        ->setCurrentIndex(int(HistoryWindow::Span::All));
    const auto shown = [window] {
        return window->shownReadings().second - window->shownReadings().first;
    };
    {
        // Waits in the event loop, as the program does, looking every 2 ms.
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (shown() >= expected || clock.elapsed() > 60000)
                loop.quit();
        });
        look.start(2);
        if (shown() < expected)
            loop.exec();
    }
    const QImage drawn =
        window->findChild<HistoryGraph*>(QStringLiteral("graph"))->grab().toImage();
    const double openMs = clock.nsecsElapsed() / 1e6;
    if (drawn.isNull() || shown() != expected) {
        std::fprintf(stderr, "shown %zu of %zu readings\n", shown(), expected);
        return 1;
    }
    std::printf("open %.1f %zu %ld\n", openMs, shown(), residentKiB() - before);

    if (idle > 0) {
        QCoreApplication::processEvents();
        const double cpu = cpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(idle * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        std::printf("idle %.4f\n", cpuSeconds() - cpu);
    }
    if (hover) {
        HistoryGraph* g = window->findChild<HistoryGraph*>(QStringLiteral("graph"));
        const QRect plot = g->plotRect();
        const int moves = 200;
        QCoreApplication::processEvents();
        const double cpu = cpuSeconds();
        for (int i = 0; i < moves; ++i) {
            // Along the curve, a few pixels a move, as a hand moves.
            const double x = plot.left() + (i * 3) % plot.width();
            moveTo(g, QPointF(x, g->yOfCpm(25)));
            QCoreApplication::processEvents(); // the repaint it asked for
        }
        std::printf("hover %.3f\n", (cpuSeconds() - cpu) * 1000 / moves);
    }
    window->close();
    delete window;
    QCoreApplication::processEvents();
    std::printf("closed %ld\n", residentKiB() - before);
    return 0;
}

struct ChildResult {
    double openMs = -1, hoverMs = -1, idleCpu = -1;
    std::size_t shown = 0;
    long grownKiB = 0, closedKiB = 0;
};

QProcess* startChild(const QString& folder, std::size_t expected, bool hover, int idle) {
    auto* p = new QProcess;
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QCoreApplication::applicationFilePath(),
             {QStringLiteral("--child"), folder, QString::number(expected),
              hover ? QStringLiteral("hover") : QStringLiteral("-"), QString::number(idle)});
    return p;
}

ChildResult finish(QProcess* p) {
    ChildResult r;
    p->waitForFinished(-1);
    for (const QByteArray& line : p->readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f[0] == "open" && f.size() == 4) {
            r.openMs = f[1].toDouble();
            r.shown = f[2].toULongLong();
            r.grownKiB = f[3].toLong();
        } else if (f[0] == "hover" && f.size() == 2) {
            r.hoverMs = f[1].toDouble();
        } else if (f[0] == "idle" && f.size() == 2) {
            r.idleCpu = f[1].toDouble();
        } else if (f[0] == "closed" && f.size() == 2) {
            r.closedKiB = f[1].toLong();
        }
    }
    if (p->exitCode() != 0 || r.openMs < 0)
        std::printf("(a measuring process failed, status %d)\n", p->exitCode());
    delete p;
    return r;
}

ChildResult runChild(const QString& folder, std::size_t expected, bool hover, int idle, bool cold) {
    if (cold)
        evict(folder);
    return finish(startChild(folder, expected, hover, idle));
}

void appendAgainstSettings(const QString& dir) {
    const int writes = 300;
    std::vector<double> appendMs, settingsMs;
    {
        HistoryFile history(QDir(dir).filePath(QStringLiteral("append")));
        Reading r;
        r.cpm = 25;
        r.doseRateCentiMicroSvPerHour = 15;
        r.doseCentiMicroSv = 1234;
        for (int i = 0; i < writes; ++i) {
            r.utc = QDateTime::currentDateTimeUtc();
            QElapsedTimer clock;
            clock.start();
            history.appendReading(r, Outcome::Submitted);
            appendMs.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    {
        const QString path = QDir(dir).filePath(QStringLiteral("config.cfg"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("[MAIN]\r\nPORT=COM1\r\nuser=user_name\r\npwd=password\r\ninterval=60\r\n");
        file.close();
        platform::IniFile ini(path);
        QString user = QStringLiteral("u");
        for (int i = 0; i < writes; ++i) {
            user += QChar(u'a' + i % 26);
            if (user.size() > 40)
                user = QStringLiteral("u");
            QElapsedTimer clock;
            clock.start();
            ini.writeString(QStringLiteral("MAIN"), QStringLiteral("user"), user);
            settingsMs.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    const double a = median(appendMs), s = median(settingsMs);
    std::printf("append one history line: median %.4f ms; one settings write: median %.4f ms; "
                "%.3f of a settings write (target <= 1)\n",
                a, s, a / s);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == QLatin1String("--child"))
        return child(args[2], args[3].toULongLong(), args[4] == QLatin1String("hover"),
                     args[5].toInt());

    QTemporaryDir temporary;
    const bool kept = args.size() == 3 && args[1] == QLatin1String("--fixtures");
    const QDir dir(kept ? args[2] : temporary.path());
    const QString year = dir.filePath(QStringLiteral("year"));
    const QString five = dir.filePath(QStringLiteral("five"));
    const QString none = dir.filePath(QStringLiteral("none"));
    const auto fixture = [kept](const QString& folder, int days) {
        const QString count = QDir(folder).filePath(QStringLiteral("readings"));
        if (kept && QFile::exists(count))
            return std::size_t(fileBytes(count).toULongLong());
        const std::size_t readings = writeHistory(folder, days);
        QFile file(count);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::number(qulonglong(readings)));
        return readings;
    };
    const std::size_t yearReadings = fixture(year, 365);
    const std::size_t fiveReadings = fixture(five, 5 * 365 + 1);
    QDir().mkpath(none);
    const auto folderMB = [](const QString& folder) {
        qint64 bytes = 0;
        for (const QFileInfo& f :
             QDir(folder).entryInfoList({QStringLiteral("history-*.csv")}, QDir::Files))
            bytes += f.size();
        return bytes / 1e6;
    };
    std::printf("fixtures (a submitted and an outcome line per reading): a year, %zu readings, "
                "%.0f MB; five years, %zu readings, %.0f MB\n",
                yearReadings, folderMB(year), fiveReadings, folderMB(five));

    // The first open, each in a fresh process, the files out of the page cache; three runs.
    std::vector<double> yearCold, fiveCold, yearWarm;
    ChildResult fiveResult;
    for (int run = 0; run < 3; ++run) {
        yearCold.push_back(runChild(year, yearReadings, false, 0, true).openMs);
        yearWarm.push_back(runChild(year, yearReadings, false, 0, false).openMs);
        const ChildResult r = runChild(five, fiveReadings, run == 0, 0, true);
        fiveCold.push_back(r.openMs);
        if (run == 0)
            fiveResult = r;
    }
    const double y = median(yearCold), f = median(fiveCold), w = median(yearWarm);
    std::printf("first open of a year to \"All\", files not cached: median %.1f ms of 3, %.2f of "
                "the %.0f ms target (files cached: %.1f ms)\n",
                y, y / kYearTargetMs, kYearTargetMs, w);
    std::printf("first open of five years to \"All\", files not cached: median %.1f ms of 3, %.2f "
                "of the %.0f ms target\n",
                f, f / kFiveYearsTargetMs, kFiveYearsTargetMs);
    std::printf("pointer move over five years: %.3f ms of CPU a move (200 moves), "
                "%.2f of the %.0f ms target\n",
                fiveResult.hoverMs, fiveResult.hoverMs / kHoverTargetMs, kHoverTargetMs);
    const double perReading = fiveResult.grownKiB * 1024.0 / double(fiveResult.shown);
    std::printf("memory with five years shown: %.1f MB grown, %.1f bytes a reading shown, %.2f "
                "of the %.0f-byte target; after the window closed %.1f MB still grown\n",
                fiveResult.grownKiB / 1024.0, perReading, perReading / kBytesTarget, kBytesTarget,
                fiveResult.closedKiB / 1024.0);

    // Idle: five years with "All" and the window with no history, side by side for the same
    // time, the follow timer at its own period.
    const int idleSeconds = 30;
    QProcess* busy = startChild(five, fiveReadings, false, idleSeconds);
    QProcess* empty = startChild(none, 0, false, idleSeconds);
    const ChildResult b = finish(busy), e = finish(empty);
    std::printf("idle for %d s, \"All\" of five years open: %.4f s of CPU; no history: %.4f s; "
                "%.2f times, %.2f of the %.1f× target\n",
                idleSeconds, b.idleCpu, e.idleCpu, b.idleCpu / e.idleCpu,
                b.idleCpu / e.idleCpu / kIdleTarget, kIdleTarget);

    std::printf("after the window closed, with no history: %.1f MB still grown (against %.1f MB "
                "after five years)\n",
                e.closedKiB / 1024.0, b.closedKiB / 1024.0);

    appendAgainstSettings(temporary.path());
    return 0;
}
