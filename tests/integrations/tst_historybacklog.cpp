// The backlog as the publisher walks it: the history's readings in the order written, across
// month files, from a cursor, never a line still being written, and the cursor file.
#include "service/history/historyfile.h"
#include "service/mqtt/historybacklog.h"
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

Reading at(const char* utc, Count cpm) {
    Reading r;
    r.utc = QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate);
    r.cpm = cpm;
    return r;
}

std::vector<Count> drain(HistoryBacklog& b) {
    std::vector<Count> out;
    while (const auto e = b.next())
        out.push_back(e->line.cpm);
    return out;
}

void append(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write(bytes);
}

} // namespace

class TestHistoryBacklog : public QObject {
    Q_OBJECT
private slots:
    void walksMonthsInOrderAndSkipsOutcomeAndDamagedLines();
    void resumesFromAPositionAndWaitsForAWholeLine();
    void endIsWhereANewCursorStarts();
    void cursorFile_data();
    void cursorFile();
};

void TestHistoryBacklog::walksMonthsInOrderAndSkipsOutcomeAndDamagedLines() {
    QTemporaryDir dir;
    HistoryFile file(dir.path());
    file.appendReading(at("2026-11-30T23:59:30Z", 1), Outcome::Submitted);
    file.appendOutcome(at("2026-11-30T23:59:30Z", 1).utc, Outcome::Confirmed);
    file.appendReading(at("2026-12-01T00:00:00Z", 2), Outcome::NotSubmitted);
    append(dir.filePath(QStringLiteral("history-2026-12.csv")), "garbage,line\n");
    // A clock set back: the order written is the order sent, not the times'.
    file.appendReading(at("2026-12-01T00:00:10Z", 3), Outcome::Submitted);
    file.appendReading(at("2026-12-01T00:00:05Z", 4), Outcome::Submitted);
    file.appendReading(at("2027-02-01T00:00:00Z", 5), Outcome::Submitted);
    HistoryBacklog b(dir.path());
    QCOMPARE(drain(b), (std::vector<Count>{1, 2, 3, 4, 5}));
    QCOMPARE(b.position().fileName, QStringLiteral("history-2027-02.csv"));
    QVERIFY(!b.next());
}

void TestHistoryBacklog::resumesFromAPositionAndWaitsForAWholeLine() {
    QTemporaryDir dir;
    HistoryFile file(dir.path());
    file.appendReading(at("2026-12-01T00:00:00Z", 1), Outcome::Submitted);
    file.appendReading(at("2026-12-01T00:00:30Z", 2), Outcome::Submitted);
    HistoryBacklog b(dir.path());
    const auto first = b.next();
    QVERIFY(first);
    QCOMPARE(first->end.utcSeconds, first->line.utcSeconds);

    HistoryBacklog resumed(dir.path());
    resumed.seek(first->end);
    QCOMPARE(drain(resumed), std::vector<Count>{2});
    // Half a line: not taken until its newline is there, then taken whole.
    const QString path = dir.filePath(QStringLiteral("history-2026-12.csv"));
    append(path, "2026-12-01T00:01:00Z,2026-12-01 01:01:00,33");
    QVERIFY(!resumed.next());
    append(path, ",0.20,1.00,submitted\n");
    const auto late = resumed.next();
    QVERIFY(late);
    QCOMPARE(late->line.cpm, Count(33));
    QCOMPARE(late->line.doseRate, std::optional<quint32>(20));
    // A later month appears: the walk goes on into it.
    file.appendReading(at("2027-01-01T00:00:00Z", 4), Outcome::Submitted);
    QCOMPARE(drain(resumed), std::vector<Count>{4});
}

void TestHistoryBacklog::endIsWhereANewCursorStarts() {
    QTemporaryDir dir;
    QCOMPARE(HistoryBacklog(dir.path()).end(), HistoryPosition{});
    HistoryFile file(dir.path());
    file.appendReading(at("2026-11-01T00:00:00Z", 1), Outcome::Submitted);
    file.appendReading(at("2026-12-01T00:00:00Z", 2), Outcome::Submitted);
    HistoryBacklog b(dir.path());
    b.seek(b.end());
    QVERIFY(!b.next());
    file.appendReading(at("2026-12-01T00:00:30Z", 3), Outcome::Submitted);
    QCOMPARE(drain(b), std::vector<Count>{3});
    // No history yet: the first file that comes is read from its start.
    QTemporaryDir empty;
    HistoryBacklog fresh(empty.path());
    fresh.seek(fresh.end());
    HistoryFile(empty.path()).appendReading(at("2026-12-01T00:00:00Z", 7), Outcome::Submitted);
    QCOMPARE(drain(fresh), std::vector<Count>{7});
}

void TestHistoryBacklog::cursorFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("taken");
    QTest::newRow("written by writeCursor") << QByteArray() << true;
    QTest::newRow("another broker's")
        << QByteArray("h:1 other\nhistory-2026-12.csv\n10\n5\n") << false;
    QTest::newRow("cut short") << QByteArray("h:1 p\nhistory-2026-12.csv\n") << false;
    QTest::newRow("offset not a number")
        << QByteArray("h:1 p\nhistory-2026-12.csv\nx\n5\n") << false;
    QTest::newRow("not a history file") << QByteArray("h:1 p\n../config.cfg\n10\n5\n") << false;
}

void TestHistoryBacklog::cursorFile() {
    QFETCH(QByteArray, content);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mqtt-cursor"));
    const HistoryPosition p{QStringLiteral("history-2026-12.csv"), 10, 5};
    if (content.isEmpty())
        QVERIFY(writeCursor(path, QStringLiteral("h:1 p"), p));
    else
        append(path, content);
    const std::optional<HistoryPosition> read = readCursor(path, QStringLiteral("h:1 p"));
    QCOMPARE(read.has_value(), taken);
    if (taken)
        QCOMPARE(*read, p);
}

QTEST_GUILESS_MAIN(TestHistoryBacklog)
#include "tst_historybacklog.moc"
