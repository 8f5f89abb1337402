// What a log line costs once the log holds a million lines, against the cost at the start,
// and what each line holds in memory. Runs the real window and addLog on the offscreen
// platform, with the Log tab in front (the dearest case: the view follows every line).
//   bench_logview [lines]   (default 1000000)
#include "common/addlog.h"
#include "common/program.h"
#include "platform/timer/timer.h"
#include "ui/logview/logview.h"
#include "ui/mainwindow.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// Median of the per-line costs in [from, to).
double medianMicros(std::vector<double> costs, size_t from, size_t to) {
    std::vector<double> part(costs.begin() + from, costs.begin() + to);
    std::nth_element(part.begin(), part.begin() + part.size() / 2, part.end());
    return part[part.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    QTemporaryDir dir;
    MainWindow::Options options;
    options.settingsPath = dir.filePath(QStringLiteral("config.cfg"));
    options.portNames = [] { return std::vector<std::string>{"COM1"}; };
    MainWindow form(options);
    form.versionCheckTimer->setEnabled(false);
    form.show();
    form.tabs->setCurrentWidget(form.logPage);
    QCoreApplication::processEvents();

    std::vector<double> costs(lines);
    const long before = residentKiB();
    QElapsedTimer total;
    total.start();
    QElapsedTimer one;
    for (long i = 0; i < lines; ++i) {
        one.start();
        addLog(QStringLiteral("[INFO] Info collected. CPM:%1").arg(i % 100));
        costs[i] = one.nsecsElapsed() / 1000.0;
        if (i % 1000 == 999)
            QCoreApplication::processEvents(); // the message loop runs between events
    }
    const double seconds = total.nsecsElapsed() / 1e9;
    const long after = residentKiB();

    const size_t early = std::min<long>(1000, lines);
    const double earlyMedian = medianMicros(costs, 0, early);
    const double lateMedian = medianMicros(costs, lines - std::min<long>(1000, lines), lines);
    const QString last = form.logView->line(form.logView->lineCount() - 1);
    const double textBytes = last.toUtf8().size();
    const double perLine = (after - before) * 1024.0 / lines;
    std::printf("lines appended            : %ld in %.1f s\n", lines, seconds);
    std::printf("line %-7zu cost          : %.1f us (median of lines 1..%zu: %.1f us)\n", early,
                costs[early - 1], early, earlyMedian);
    std::printf("line %-7ld cost          : %.1f us (median of the last 1000: %.1f us)\n", lines,
                costs[lines - 1], lateMedian);
    std::printf("late / early line cost    : %.2f (medians; target <= 2)\n",
                earlyMedian > 0 ? lateMedian / earlyMedian : 0.0);
    std::printf("memory per line           : %.0f bytes (resident %ld KiB -> %ld KiB; line text %d "
                "chars)\n",
                perLine, before, after, int(last.size()));
    std::printf("memory / text             : %.2f of its UTF-8 bytes, %.2f of its UTF-16 bytes "
                "(target <= 3)\n",
                perLine / textBytes, perLine / (2 * textBytes));
    std::printf("held by the line store    : %.0f bytes per line\n",
                double(form.logView->bytesHeld()) / lines);
    std::printf("lines in the view         : %lld\n",
                static_cast<long long>(form.logView->lineCount()));
    return 0;
}
