// The log in the running window over a million lines: what a line costs late against early,
// and the memory the bounded Log tab holds. Then the same bounded number of lines held by our
// view and by a QPlainTextEdit with maximumBlockCount, each in a process of its own so one's
// heap does not hide the other's. Offscreen, with the Log tab in front (the view follows every
// line), the log files in a temporary folder.
//   bench_logview [lines]          (default 1000000)
//   bench_logview --hold ours|plain lines   (one side of the comparison; prints bytes)
#include "common/addlog.h"
#include "common/program.h"
#include "platform/timer/timer.h"
#include "ui/logkeeper.h"
#include "ui/logview/logview.h"
#include "ui/mainwindow.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <vector>

namespace {

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// What the heap has handed out and not taken back: what a bound must hold, whether or not the
// allocator has returned freed pages to the system.
double heapMiB() {
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

double medianMicros(std::vector<double> costs, size_t from, size_t to) {
    std::vector<double> part(costs.begin() + from, costs.begin() + to);
    std::nth_element(part.begin(), part.begin() + part.size() / 2, part.end());
    return part[part.size() / 2];
}

QString logLine(long i) {
    return logTimestamp(QDateTime::currentDateTime()) +
           QStringLiteral(" | [INFO] Info collected. CPM:%1").arg(i % 100);
}

// One side of the comparison: `lines` log lines into a view bounded to the log's line count,
// shown at the tab's size. Prints the heap grown, in bytes, and the lines held.
int hold(const QString& which, long lines) {
    QWidget page;
    page.resize(286, 112);
    LogView* ours = nullptr;
    QPlainTextEdit* plain = nullptr;
    const double before = heapMiB();
    if (which == QLatin1String("ours")) {
        ours = new LogView(&page);
        ours->setLineLimit(LogKeeper::kViewLines, LogKeeper::kViewBytes, QStringLiteral("older"));
    } else {
        plain = new QPlainTextEdit(&page);
        plain->setMaximumBlockCount(int(LogKeeper::kViewLines));
    }
    (ours ? static_cast<QWidget*>(ours) : plain)->setGeometry(0, 0, 286, 112);
    page.show();
    for (long i = 0; i < lines; ++i) {
        if (ours)
            ours->appendLine(logLine(i));
        else
            plain->appendPlainText(logLine(i));
        if (i % 1000 == 999)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const double after = heapMiB();
    const long held = ours ? long(ours->lineCount()) : long(plain->blockCount());
    std::printf("%.0f %ld\n", (after - before) * 1024 * 1024, held);
    return 0;
}

struct Held {
    double bytes = 0;
    long lines = 0;
};

Held holdApart(const QString& which, long lines) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--hold"), which, QString::number(lines)});
    child.waitForFinished(-1);
    Held held;
    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
    if (words.size() == 2) {
        held.bytes = words[0].toDouble();
        held.lines = words[1].toLong();
    }
    return held;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--hold")
        return hold(QString::fromLatin1(argv[2]), std::atol(argv[3]));
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    QTemporaryDir dir;
    MainWindow::Options options;
    options.settingsPath = dir.filePath(QStringLiteral("config.cfg"));
    options.portNames = [] { return std::vector<std::string>{"COM1"}; };
    options.logFolder = dir.filePath(QStringLiteral("log"));
    MainWindow form(options);
    form.findChild<platform::Timer*>(QStringLiteral("versionCheckTimer"))->setEnabled(false);
    form.show();
    form.findChild<QTabWidget*>(QStringLiteral("tabs"))
        ->setCurrentWidget(form.findChild<QWidget*>(QStringLiteral("logPage")));
    const LogView* logView = form.findChild<LogView*>(QStringLiteral("logView"));
    QCoreApplication::processEvents();

    std::vector<double> costs(lines);
    const long before = residentKiB();
    const double heapBefore = heapMiB();
    double heapPeak = 0;
    QElapsedTimer total;
    total.start();
    QElapsedTimer one;
    for (long i = 0; i < lines; ++i) {
        one.start();
        addLog(QStringLiteral("[INFO] Info collected. CPM:%1").arg(i % 100));
        costs[i] = one.nsecsElapsed() / 1000.0;
        if (i % 1000 == 999) {
            QCoreApplication::processEvents(); // the message loop runs between events
            heapPeak = std::max(heapPeak, heapMiB() - heapBefore);
        }
    }
    const double seconds = total.nsecsElapsed() / 1e9;
    const long after = residentKiB();
    const double heapHeld = heapMiB() - heapBefore;

    const size_t early = std::min<long>(1000, lines);
    const double earlyMedian = medianMicros(costs, 0, early);
    const double lateMedian = medianMicros(costs, lines - std::min<long>(1000, lines), lines);
    std::printf("lines appended            : %ld in %.1f s (each also to the log file)\n", lines,
                seconds);
    std::printf("late / early line cost    : %.2f (medians of the last and the first 1000: %.1f / "
                "%.1f us; target <= 2)\n",
                earlyMedian > 0 ? lateMedian / earlyMedian : 0.0, lateMedian, earlyMedian);
    std::printf("lines in the Log tab      : %lld (bound %lld)\n",
                static_cast<long long>(logView->lineCount()),
                static_cast<long long>(LogKeeper::kViewLines));
    std::printf("log memory at the bound   : %.2f MiB held, %.2f MiB at the most (heap grown; "
                "target <= 8 MiB); resident %ld -> %ld KiB\n",
                heapHeld, heapPeak, before, after);
    std::printf("held by the line store    : %.2f MiB, %.0f bytes a line\n",
                double(logView->bytesHeld()) / (1024.0 * 1024.0),
                double(logView->bytesHeld()) / double(logView->lineCount()));

    // Twice the bound, so both views are full and have dropped lines.
    const long compared = 2 * LogKeeper::kViewLines;
    const Held ours = holdApart(QStringLiteral("ours"), compared);
    const Held plain = holdApart(QStringLiteral("plain"), compared);
    std::printf("our view, bounded         : %.2f MiB for %ld lines (%.0f bytes a line)\n",
                ours.bytes / (1024.0 * 1024.0), ours.lines, ours.bytes / double(ours.lines));
    std::printf("QPlainTextEdit, bounded   : %.2f MiB for %ld lines (%.0f bytes a line)\n",
                plain.bytes / (1024.0 * 1024.0), plain.lines, plain.bytes / double(plain.lines));
    std::printf("QPlainTextEdit / our view : %.2f (heap for the same bounded lines)\n",
                ours.bytes > 0 ? plain.bytes / ours.bytes : 0.0);
    return 0;
}
