// A year of 30-second readings (about 1,050,000 lines in 12 month files): the time from
// opening the history window to the first drawn graph of "All", the bytes held per reading,
// and the cost of appending one line against one settings write. Figures as ratios to their
// targets (below 1 meets it).
#include "platform/settingsfile/inifile.h"
#include "service/history/historyfile.h"
#include "service/history/historystore.h"
#include "ui/history/historygraph.h"
#include "ui/history/historywindow.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <vector>

namespace {

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A reading every 30 s for the 365 days up to now, with the dose values, written month by
// month as the program writes its lines.
std::size_t writeYear(const QString& folder) {
    const std::int64_t end = QDateTime::currentSecsSinceEpoch();
    const std::int64_t start = end - 365LL * 86400;
    std::size_t lines = 0;
    QFile file;
    QDate month;
    QByteArray buffer;
    const auto flush = [&] {
        if (file.isOpen())
            file.write(buffer);
        buffer.clear();
    };
    std::uint32_t noise = 12345;
    for (std::int64_t t = start; t < end; t += 30) {
        Reading r;
        r.utc = QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
        noise = noise * 1103515245u + 12345u;
        r.cpm = Count(15 + (noise >> 16) % 20);
        r.doseRateCentiMicroSvPerHour = 8 + (noise >> 20) % 10;
        r.doseCentiMicroSv = quint32(lines / 12);
        const QDate m(r.utc.date().year(), r.utc.date().month(), 1);
        if (m != month) {
            flush();
            file.close();
            month = m;
            file.setFileName(QDir(folder).filePath(historyFileName(m)));
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(kHistoryHeader);
        }
        buffer += readingLine(r, Outcome::Confirmed);
        if (buffer.size() > (1 << 20))
            flush();
        ++lines;
    }
    flush();
    return lines;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("history"));
    QDir().mkpath(folder);
    const std::size_t lines = writeYear(folder);
    const int files = int(QDir(folder).entryList({QStringLiteral("history-*.csv")}).size());
    std::printf("year fixture: %zu readings in %d files\n", lines, files);

    // Open the window, choose "All", draw it: five runs, the files in the page cache after the
    // first.
    std::vector<double> openMs;
    std::size_t shown = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        HistoryWindow window(folder);
        window.resize(900, 420);
        window.show();
        window.rangeCombo->setCurrentIndex(int(HistoryWindow::Span::All));
        const QImage drawn = window.graph->grab().toImage();
        openMs.push_back(clock.nsecsElapsed() / 1e6);
        shown = window.shownReadings().second - window.shownReadings().first;
        if (drawn.isNull())
            return 1;
    }
    const double ms = median(openMs);
    std::printf(
        "open and show all (%zu readings): median %.1f ms of 5, %.2f of the 300 ms target\n", shown,
        ms, ms / 300.0);

    // Memory: the columns' own count, and what the process grew by to hold them.
    malloc_trim(0);
    const long before = residentKiB();
    HistoryStore store(folder);
    QElapsedTimer readClock;
    readClock.start();
    store.refresh();
    const double readMs = readClock.nsecsElapsed() / 1e6;
    malloc_trim(0);
    const long after = residentKiB();
    const double held = double(store.bytesHeld()) / double(store.size());
    const double grown = (after - before) * 1024.0 / double(store.size());
    std::printf("memory per reading: %.1f bytes held by the columns, %.1f bytes of resident "
                "growth; %.2f and %.2f of the 24-byte target\n",
                held, grown, held / 24.0, grown / 24.0);
    std::printf("of the opening, reading the files alone: %.1f ms\n", readMs);

    // One appended line against one settings write (read-modify-write, flush and rename).
    const int writes = 300;
    std::vector<double> appendMs, settingsMs;
    {
        HistoryFile history(dir.filePath(QStringLiteral("append")));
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
        const QString path = dir.filePath(QStringLiteral("config.cfg"));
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
    return 0;
}
