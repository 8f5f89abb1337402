// The history file as written and read back: real files in temporary folders, a read-only
// folder and a full disk (/dev/full), damaged and cut-off lines, outcomes in later lines.
#include "service/history/historyfile.h"
#include "service/history/historystore.h"
#include "tests/history/historyfixture.h"
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString monthFile(const QString& folder, const char* month) {
    return QDir(folder).filePath(QStringLiteral("history-%1.csv").arg(QLatin1String(month)));
}

void writeRaw(const QString& path, const QByteArray& bytes, bool append = false) {
    QFile file(path);
    QVERIFY(file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestHistoryFile : public QObject {
    Q_OBJECT
private slots:
    // The lines as a spreadsheet sees them, and the same values read back.
    void linesAndReadBack() {
        QTemporaryDir dir;
        HistoryFile history(dir.path());
        QVERIFY(history.appendReading(readingAt(utcAt("2026-03-04T05:06:07Z"), 25, 15, 1234),
                                      Outcome::Submitted));
        QVERIFY(history.appendOutcome(utcAt("2026-03-04T05:06:07Z"), Outcome::Confirmed));
        QVERIFY(history.appendReading(readingAt(utcAt("2026-03-04T05:06:37Z"), 0, 0, 0xffffffffu),
                                      Outcome::NotSubmitted));
        QVERIFY(history.appendReading(readingAt(utcAt("2026-03-04T05:07:07Z"), 31),
                                      Outcome::Submitted));
        const QList<QByteArray> lines = fileBytes(monthFile(dir.path(), "2026-03")).split('\n');
        QCOMPARE(lines.size(), 6); // header, four lines, nothing after the last newline
        QCOMPARE(lines[0], QByteArray("UTC,Local time,CPM,Dose rate uSv/h,Dose uSv,Outcome"));
        const QByteArray local =
            utcAt("2026-03-04T05:06:07Z").toLocalTime().toString("yyyy-MM-dd HH:mm:ss").toLatin1();
        QCOMPARE(lines[1], "2026-03-04T05:06:07Z," + local + ",25,0.15,12.34,submitted");
        QCOMPARE(lines[2], "2026-03-04T05:06:07Z," + local + ",,,,confirmed");
        QVERIFY(lines[3].endsWith(",0,0.00,42949672.95,not submitted"));
        QVERIFY(lines[4].endsWith(",31,,,submitted"));
        QCOMPARE(lines[5], QByteArray());

        HistoryStore store(dir.path());
        QVERIFY(store.refresh());
        QCOMPARE(store.size(), std::size_t(3));
        QCOMPARE(store.skippedLines(), std::size_t(0));
        QCOMPARE(store.utcSeconds(0), utcAt("2026-03-04T05:06:07Z").toSecsSinceEpoch());
        QCOMPARE(store.cpm(0), 25);
        QCOMPARE(store.doseRate(0), std::optional<quint32>(15));
        QCOMPARE(store.dose(0), std::optional<quint32>(1234));
        QCOMPARE(store.outcome(0), Outcome::Confirmed);
        QCOMPARE(store.dose(1), std::optional<quint32>(0xffffffffu));
        QCOMPARE(store.outcome(1), Outcome::NotSubmitted);
        QCOMPARE(store.doseRate(2), std::optional<quint32>());
        QCOMPARE(store.dose(2), std::optional<quint32>());
        QCOMPARE(store.outcome(2), Outcome::Submitted); // its answer never came
        QVERIFY(!store.refresh());                      // nothing new
    }

    // A second run appends to the same month's file: one header, every line kept.
    void acrossRestart() {
        QTemporaryDir dir;
        {
            HistoryFile first(dir.path());
            QVERIFY(first.appendReading(readingAt(utcAt("2026-05-01T10:00:00Z"), 10),
                                        Outcome::Submitted));
            QVERIFY(first.appendReading(readingAt(utcAt("2026-05-01T10:00:30Z"), 11),
                                        Outcome::Submitted));
        }
        {
            HistoryFile second(dir.path());
            QVERIFY(second.appendOutcome(utcAt("2026-05-01T10:00:30Z"), Outcome::Failed));
            QVERIFY(second.appendReading(readingAt(utcAt("2026-05-02T08:00:00Z"), 12),
                                         Outcome::NotSubmitted));
        }
        const QByteArray bytes = fileBytes(monthFile(dir.path(), "2026-05"));
        QCOMPARE(bytes.count("UTC,Local time"), 1);
        QCOMPARE(bytes.count('\n'), 5);
        HistoryStore store(dir.path());
        store.refresh();
        QCOMPARE(store.size(), std::size_t(3));
        QCOMPARE(store.cpm(0), 10);
        QCOMPARE(store.outcome(0), Outcome::Submitted);
        QCOMPARE(store.outcome(1), Outcome::Failed);
        QCOMPARE(store.cpm(2), 12);
    }

    // A new UTC month starts a new file with its header; an outcome that comes after the turn
    // goes to the file of its reading's month.
    void monthBoundary() {
        QTemporaryDir dir;
        HistoryFile history(dir.path());
        QVERIFY(
            history.appendReading(readingAt(utcAt("2026-12-31T23:59:59Z"), 7), Outcome::Submitted));
        QVERIFY(
            history.appendReading(readingAt(utcAt("2027-01-01T00:00:00Z"), 8), Outcome::Submitted));
        QVERIFY(history.appendOutcome(utcAt("2026-12-31T23:59:59Z"), Outcome::Refused));
        QVERIFY(history.appendOutcome(utcAt("2027-01-01T00:00:00Z"), Outcome::Confirmed));
        const QByteArray december = fileBytes(monthFile(dir.path(), "2026-12"));
        const QByteArray january = fileBytes(monthFile(dir.path(), "2027-01"));
        QVERIFY(december.startsWith("UTC,"));
        QVERIFY(january.startsWith("UTC,"));
        QCOMPARE(december.count('\n'), 3);
        QVERIFY(december.contains(",7,,,submitted\n") && december.endsWith(",,,,refused\n"));
        QCOMPARE(january.count('\n'), 3);
        QVERIFY(january.contains(",8,,,submitted\n") && january.endsWith(",,,,confirmed\n"));

        HistoryStore store(dir.path());
        store.refresh();
        QCOMPARE(store.size(), std::size_t(2));
        QCOMPARE(store.cpm(0), 7);
        QCOMPARE(store.outcome(0), Outcome::Refused);
        QCOMPARE(store.cpm(1), 8);
        QCOMPARE(store.outcome(1), Outcome::Confirmed);
    }

    // One damaged line between two good ones is skipped and counted; the good ones stay.
    void damagedLine_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("text") << QByteArray("this is not a reading");
        QTest::newRow("cut in the time") << QByteArray("2026-06-01T10:0");
        QTest::newRow("month 13") << QByteArray("2026-13-01T10:00:00Z,x,5,,,submitted");
        QTest::newRow("no Z") << QByteArray("2026-06-01T10:00:00+,x,5,,,submitted");
        QTest::newRow("letters in CPM") << QByteArray("2026-06-01T10:00:10Z,x,1a2,,,confirmed");
        QTest::newRow("CPM too large")
            << QByteArray("2026-06-01T10:00:10Z,x,99999999999,,,confirmed");
        QTest::newRow("one decimal") << QByteArray("2026-06-01T10:00:10Z,x,5,0.1,,confirmed");
        QTest::newRow("dose above 32 bits")
            << QByteArray("2026-06-01T10:00:10Z,x,5,,42949672.96,confirmed");
        QTest::newRow("unknown outcome") << QByteArray("2026-06-01T10:00:10Z,x,5,,,lost");
        QTest::newRow("field missing") << QByteArray("2026-06-01T10:00:10Z,x,5,,confirmed");
        QTest::newRow("field too many") << QByteArray("2026-06-01T10:00:10Z,x,5,,,,confirmed");
        QTest::newRow("outcome line awaiting") << QByteArray("2026-06-01T10:00:00Z,x,,,,submitted");
        QTest::newRow("outcome line with a dose")
            << QByteArray("2026-06-01T10:00:00Z,x,,,1.00,confirmed");
        QTest::newRow("NUL bytes") << QByteArray("2026-06-01T10:00:10Z\0\0\0,x,5,,,confirmed", 40);
    }
    void damagedLine() {
        QFETCH(QByteArray, line);
        QTemporaryDir dir;
        {
            HistoryFile history(dir.path());
            history.appendReading(readingAt(utcAt("2026-06-01T10:00:00Z"), 40), Outcome::Submitted);
        }
        writeRaw(monthFile(dir.path(), "2026-06"), line + "\r\n", true);
        {
            HistoryFile history(dir.path());
            history.appendReading(readingAt(utcAt("2026-06-01T10:00:30Z"), 41),
                                  Outcome::NotSubmitted);
        }
        HistoryStore store(dir.path());
        store.refresh();
        QCOMPARE(store.skippedLines(), std::size_t(1));
        QCOMPARE(store.size(), std::size_t(2));
        QCOMPARE(store.cpm(0), 40);
        QCOMPARE(store.outcome(0), Outcome::Submitted);
        QCOMPARE(store.cpm(1), 41);
    }

    // A crash in the middle of a line: the next run ends it first, so its own line stays
    // whole; the reader takes nothing of the cut line.
    void lineCutByACrash() {
        QTemporaryDir dir;
        const QString path = monthFile(dir.path(), "2026-07");
        writeRaw(path, QByteArray(kHistoryHeader) +
                           "2026-07-01T00:00:00Z,2026-07-01 02:00:00,50,,,not submitted\n"
                           "2026-07-01T00:00:30Z,2026-07-01 02:00:30,12");
        HistoryStore store(dir.path());
        store.refresh();
        QCOMPARE(store.size(), std::size_t(1)); // the cut line may still be being written

        HistoryFile history(dir.path());
        QVERIFY(history.appendReading(readingAt(utcAt("2026-07-01T00:01:00Z"), 60),
                                      Outcome::NotSubmitted));
        QVERIFY(fileBytes(path).contains(",12\n2026-07-01T00:01:00Z,"));
        QVERIFY(store.refresh());
        QCOMPARE(store.size(), std::size_t(2));
        QCOMPARE(store.cpm(1), 60);
        QCOMPARE(store.skippedLines(), std::size_t(1));
    }

    // A line is taken once it is whole; a reader that follows reads on from where it was.
    void followsAppends() {
        QTemporaryDir dir;
        HistoryFile history(dir.path());
        HistoryStore store(dir.path());
        QVERIFY(!store.refresh());
        history.appendReading(readingAt(utcAt("2026-08-01T00:00:00Z"), 1), Outcome::Submitted);
        QVERIFY(store.refresh());
        QCOMPARE(store.size(), std::size_t(1));
        const QString path = monthFile(dir.path(), "2026-08");
        writeRaw(path, "2026-08-01T00:00:30Z,2026-08-01 02:00:30,2", true);
        QVERIFY(!store.refresh());
        writeRaw(path, "3,,,not submitted\n", true);
        QVERIFY(store.refresh());
        QCOMPARE(store.size(), std::size_t(2));
        QCOMPARE(store.cpm(1), 23);
        history.appendOutcome(utcAt("2026-08-01T00:00:00Z"), Outcome::Confirmed);
        QVERIFY(store.refresh()); // an outcome alone is news too
        QCOMPARE(store.outcome(0), Outcome::Confirmed);
        // Another month's file appears later.
        history.appendReading(readingAt(utcAt("2026-09-01T00:00:00Z"), 4), Outcome::Submitted);
        QVERIFY(store.refresh());
        QCOMPARE(store.size(), std::size_t(3));
        QCOMPARE(store.skippedLines(), std::size_t(0));
    }

    // Outcomes find the latest awaiting reading of their second; one without a reading is
    // dropped; a clock set back still reads in time order.
    void outcomesAndOrder() {
        QTemporaryDir dir;
        HistoryFile history(dir.path());
        const QDateTime t = utcAt("2026-10-10T10:10:10Z");
        history.appendReading(readingAt(t, 1), Outcome::NotSubmitted);
        history.appendReading(readingAt(t, 2), Outcome::Submitted);
        history.appendOutcome(t, Outcome::Refused);
        history.appendOutcome(utcAt("2026-10-10T10:10:11Z"), Outcome::Confirmed);
        history.appendReading(readingAt(utcAt("2026-10-10T10:00:00Z"), 3), Outcome::NotSubmitted);
        HistoryStore store(dir.path());
        store.refresh();
        QCOMPARE(store.size(), std::size_t(3));
        QCOMPARE(store.cpm(0), 3);
        QCOMPARE(store.cpm(1), 1);
        QCOMPARE(store.outcome(1), Outcome::NotSubmitted);
        QCOMPARE(store.cpm(2), 2);
        QCOMPARE(store.outcome(2), Outcome::Refused);
        QCOMPARE(store.lowerBound(t.toSecsSinceEpoch()), std::size_t(1));
    }

#ifndef Q_OS_WIN // neither a folder that refuses root nor /dev/full under wine
    // A folder that cannot be written: every append fails without a throw, the error is logged
    // once, and once the folder is writable again the lines go on.
    void readOnlyFolder() {
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        const QString folder = dir.filePath(QStringLiteral("history"));
        QVERIFY(QDir().mkpath(folder));
        CapturedLog log;
        HistoryFile history(folder);
        {
            ReadOnlyFolder readOnly(folder);
            QVERIFY(readOnly.active());
            for (int i = 0; i < 3; ++i)
                QVERIFY(!history.appendReading(
                    readingAt(utcAt("2026-11-01T00:00:00Z").addSecs(30 * i), i),
                    Outcome::Submitted));
        }
        QCOMPARE(log.containing(QStringLiteral("[ERROR] Unable to write the history to ")), 1);
        QVERIFY(log.lines.first().contains(QDir::toNativeSeparators(folder)));
        QVERIFY(
            history.appendReading(readingAt(utcAt("2026-11-01T00:02:00Z"), 9), Outcome::Submitted));
        HistoryStore store(folder);
        store.refresh();
        QCOMPARE(store.size(), std::size_t(1));
        QCOMPARE(store.cpm(0), 9);
        {
            ReadOnlyFolder readOnly(folder);
            ::chmod(QFile::encodeName(monthFile(folder, "2026-11")).constData(), 0444);
            HistoryFile again(folder);
            QVERIFY(!again.appendReading(readingAt(utcAt("2026-11-01T00:03:00Z"), 10),
                                         Outcome::Submitted));
        }
        QCOMPARE(log.containing(QStringLiteral("[ERROR] Unable to write the history")), 2);
    }

    // A full disk: the write is refused at the flush; logged once, never thrown.
    void fullDisk() {
        QTemporaryDir dir;
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), monthFile(dir.path(), "2026-12")));
        CapturedLog log;
        HistoryFile history(dir.path());
        for (int i = 0; i < 3; ++i)
            QVERIFY(!history.appendReading(
                readingAt(utcAt("2026-12-01T00:00:00Z").addSecs(30 * i), i), Outcome::Submitted));
        QCOMPARE(log.containing(QStringLiteral("[ERROR] Unable to write the history to ")), 1);
        // Another month on a disk with room is written.
        QVERIFY(
            history.appendReading(readingAt(utcAt("2027-01-01T00:00:00Z"), 5), Outcome::Submitted));
    }
#endif
};

QTEST_GUILESS_MAIN(TestHistoryFile)
#include "tst_historyfile.moc"
