// Writes a history into the given folder with the program's own writer, as runs over a month
// boundary would leave it: two runs, outcomes in later lines, a line cut by a crash.
#include "service/history/historyfile.h"
#include "tests/history/historyfixture.h"
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    {
        HistoryFile first(folder);
        first.appendReading(readingAt(utcAt("2026-01-31T23:59:00Z"), 25, 15, 1234),
                            Outcome::Submitted);
        first.appendOutcome(utcAt("2026-01-31T23:59:00Z"), Outcome::Confirmed);
        first.appendReading(readingAt(utcAt("2026-01-31T23:59:30Z"), 26), Outcome::Submitted);
        first.appendReading(readingAt(utcAt("2026-02-01T00:00:00Z"), 27, 0, 4294967295u),
                            Outcome::NotSubmitted);
        first.appendOutcome(utcAt("2026-01-31T23:59:30Z"), Outcome::Refused);
    }
    // The first run ends in the middle of a line.
    QFile cut(QDir(folder).filePath(QStringLiteral("history-2026-02.csv")));
    if (!cut.open(QIODevice::Append) || cut.write("2026-02-01T00:00:30Z,2026-02-01 01:00:30,2") < 0)
        return 1;
    cut.close();
    HistoryFile second(folder);
    second.appendReading(readingAt(utcAt("2026-02-01T00:01:00Z"), 28, 9, 10), Outcome::Submitted);
    second.appendOutcome(utcAt("2026-02-01T00:01:00Z"), Outcome::Failed);
    std::puts("written");
    return 0;
}
