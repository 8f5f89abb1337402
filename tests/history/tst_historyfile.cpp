// The history file as written and read back: real files in temporary folders, a read-only
// folder, a full disk (a file-size limit), things other than the user's own regular file in
// place of a month file, damaged and cut-off lines, outcomes in later lines.
#include "service/history/historyfile.h"
#include "service/history/historystore.h"
#include "tests/history/historyfixture.h"
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <ctime>
#include <memory>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(QList<Reading>)

namespace {

QString monthFile(const QString& folder, const char* month) {
    return QDir(folder).filePath(QStringLiteral("history-%1.csv").arg(QLatin1String(month)));
}

void writeRaw(const QString& path, const QByteArray& bytes, bool append = false) {
    QFile file(path);
    QVERIFY(file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Readings every `step` seconds from `start`, with the count, dose rate and dose `values`
// gives for each.
QList<Reading> series(const char* start, int n, int step,
                      const std::function<Reading(int, const QDateTime&)>& values) {
    QList<Reading> out;
    for (int i = 0; i < n; ++i)
        out << values(i, utcAt(start).addSecs(qint64(i) * step));
    return out;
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

    // Values and times the compact columns cannot hold in 16 bits come back as written, also
    // across blocks and months read side by side, each reading's answer in its own line.
    void valuesBeyondTheColumns_data() {
        QTest::addColumn<QList<Reading>>("readings");
        QTest::newRow("counts") << series("2026-01-05T00:00:00Z", 6, 30, [](int i, auto t) {
            const Count counts[] = {70000, 65535, 65534, -5, 0, 2147483647};
            return readingAt(t, counts[i]);
        });
        QTest::newRow("dose rates") << series("2026-01-05T00:00:00Z", 4, 30, [](int i, auto t) {
            const quint32 rates[] = {70000, 65535, 0xffffffffu, 3};
            return readingAt(t, 20, rates[i]);
        });
        QTest::newRow("dose reset and leaps")
            << series("2026-01-05T00:00:00Z", 6, 30, [](int i, auto t) {
                   const quint32 doses[] = {100, 200, 50, 5000000, 0xffffffffu, 7};
                   return i == 5 ? readingAt(t, 20) : readingAt(t, 20, 10, doses[i]);
               });
        QTest::newRow("days without readings")
            << series("2026-01-05T00:00:00Z", 6, 30, [](int i, auto t) {
                   return readingAt(t.addDays(i >= 2 ? 3 : 0).addSecs(i >= 4 ? 200000 : 0), i);
               });
        // 2000 hourly readings over three months, the dose climbing past 16 bits in a block.
        QTest::newRow("three months of blocks")
            << series("2026-04-01T00:00:00Z", 2000, 3600, [](int i, auto t) {
                   return readingAt(t, 10 + i % 50, quint32(i % 7), quint32(i) * 1000u);
               });
    }
    void valuesBeyondTheColumns() {
        QFETCH(QList<Reading>, readings);
        QTemporaryDir dir;
        {
            HistoryFile history(dir.path());
            for (const Reading& r : readings) {
                QVERIFY(history.appendReading(r, Outcome::Submitted));
                QVERIFY(history.appendOutcome(r.utc, Outcome::Confirmed));
            }
        }
        HistoryStore store(dir.path());
        QVERIFY(store.refresh());
        QCOMPARE(store.size(), std::size_t(readings.size()));
        for (int i = 0; i < readings.size(); ++i) {
            const Reading& r = readings[i];
            const std::size_t at = std::size_t(i);
            QCOMPARE(store.utcSeconds(at), r.utc.toSecsSinceEpoch());
            QCOMPARE(store.cpm(at), r.cpm);
            QCOMPARE(store.doseRate(at), r.doseRateCentiMicroSvPerHour);
            QCOMPARE(store.dose(at), r.doseCentiMicroSv);
            QCOMPARE(store.outcome(at), Outcome::Confirmed);
            QCOMPARE(store.lowerBound(r.utc.toSecsSinceEpoch()), at);
        }
    }

    // A month of many megabytes is read in parts side by side: every reading once, each
    // answer on its own reading, also where a part ends between a reading and its answer.
    void monthReadInParts() {
        QTemporaryDir dir;
        const int n = 120000; // about 12 MB: three parts
        const QDateTime start = utcAt("2026-05-01T00:00:00Z");
        const Outcome answers[] = {Outcome::Confirmed, Outcome::Refused, Outcome::Failed};
        QByteArray lines;
        for (int i = 0; i < n; ++i) {
            const Reading r = readingAt(start.addSecs(qint64(i) * 20), i % 97, 12, quint32(i));
            lines += readingLine(r, Outcome::Submitted);
            lines += outcomeLine(r.utc, answers[i % 3]);
        }
        // Parts end after the first line end past each 4 MiB; one at least must fall between a
        // reading and its answer, which a reading of its own before them all shifts into place.
        const auto splitsAPair = [](const QByteArray& bytes) {
            for (qsizetype at = 4 << 20; at < bytes.size(); at += 4 << 20) {
                const qsizetype next = bytes.indexOf('\n', at) + 1;
                if (next > 0 && bytes.mid(next, 60).contains(",,,,"))
                    return true;
            }
            return false;
        };
        int extra = 0;
        if (!splitsAPair(kHistoryHeader + lines)) {
            lines.prepend(readingLine(readingAt(start.addSecs(-60), 5), Outcome::NotSubmitted));
            extra = 1;
        }
        lines.prepend(kHistoryHeader);
        QVERIFY(splitsAPair(lines));
        writeRaw(monthFile(dir.path(), "2026-05"), lines);
        QVERIFY(lines.size() > 3 * (4 << 20));
        HistoryStore store(dir.path());
        QVERIFY(store.refresh());
        QCOMPARE(store.size(), std::size_t(n + extra));
        QCOMPARE(store.skippedLines(), std::size_t(0));
        for (int i = 0; i < n; ++i) {
            const std::size_t at = std::size_t(i + extra);
            QCOMPARE(store.utcSeconds(at), start.toSecsSinceEpoch() + qint64(i) * 20);
            QCOMPARE(store.cpm(at), i % 97);
            QCOMPARE(store.dose(at), std::optional<quint32>(quint32(i)));
            QCOMPARE(store.outcome(at), answers[i % 3]);
        }
        QVERIFY(!store.refresh());
    }

    // Only the months asked for are read.
    void monthsAsked() {
        QTemporaryDir dir;
        HistoryFile history(dir.path());
        for (const char* t :
             {"2026-01-15T00:00:00Z", "2026-02-15T00:00:00Z", "2026-03-15T00:00:00Z"})
            history.appendReading(readingAt(utcAt(t), 1), Outcome::NotSubmitted);
        HistoryStore store(dir.path());
        store.setMonths(QDate(2026, 2, 1), QDate(2026, 2, 1));
        QVERIFY(store.refresh());
        QCOMPARE(store.size(), std::size_t(1));
        QCOMPARE(store.utcSeconds(0), utcAt("2026-02-15T00:00:00Z").toSecsSinceEpoch());
        store.setMonths(QDate(2026, 2, 1), QDate()); // open towards the newest
        QVERIFY(store.refresh());
        QCOMPARE(store.size(), std::size_t(2));
    }

    // Only month files are read; other names in the folder, however near, are left alone.
    // Read on a Qt thread of its own, as the history window reads.
    void namesThatAreNotMonthFiles() {
        QTemporaryDir dir;
        HistoryFile(dir.path())
            .appendReading(readingAt(utcAt("2026-02-15T00:00:00Z"), 1), Outcome::NotSubmitted);
        QFile month(monthFile(dir.path(), "2026-02"));
        QVERIFY(month.open(QIODevice::ReadOnly));
        const QByteArray lines = month.readAll();
        for (const char* name :
             {"history-2026-13.csv", "history-2026-03.csv.bak", "HISTORY-2026-03.CSV",
              "history-26-03.csv", "history-2026-3.csv", "history-2026-03.txt", "notes.csv"})
            writeRaw(QDir(dir.path()).filePath(QLatin1String(name)), lines);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("history-2026-04.csv")));
        HistoryStore store(dir.path());
        bool changed = false;
        std::unique_ptr<QThread> reader(QThread::create([&] { changed = store.refresh(); }));
        reader->start();
        QVERIFY(reader->wait(30000));
        QVERIFY(changed);
        QCOMPARE(store.size(), std::size_t(1));
        QCOMPARE(store.utcSeconds(0), utcAt("2026-02-15T00:00:00Z").toSecsSinceEpoch());
    }

    // The export's lines are the writer's own, local times through a change of summer time.
    void csvAsTheWriterWrites() {
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QTemporaryDir dir;
        QList<Reading> readings =
            series("2026-03-29T00:00:00Z", 24, 600,
                   [](int i, auto t) {
                       return readingAt(t, i * 7,
                                        i % 3 ? std::optional<quint32>(quint32(i)) : std::nullopt,
                                        quint32(i) * 101u);
                   }) +
            series("2026-10-25T00:00:00Z", 24, 600, [](int i, auto t) { return readingAt(t, i); });
        QByteArray expected = kHistoryHeader;
        {
            HistoryFile history(dir.path());
            for (const Reading& r : readings) {
                history.appendReading(r, Outcome::NotSubmitted);
                expected += readingLine(r, Outcome::NotSubmitted);
            }
        }
        HistoryStore store(dir.path());
        store.refresh();
        const QByteArray csv = store.csv(0, store.size());
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        tzset();
        QCOMPARE(csv, expected);
        QVERIFY(csv.contains(",2026-03-29 03:00:00,")); // the hour after the change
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

    // A full disk: the write is refused at the flush; logged once, never thrown. The file-size
    // limit refuses every byte past the month file's first ones, as a full disk does.
    void fullDisk() {
        QTemporaryDir dir;
        writeRaw(monthFile(dir.path(), "2026-12"), "");
        CapturedLog log;
        HistoryFile history(dir.path());
        {
            const auto saved = std::signal(SIGXFSZ, SIG_IGN);
            rlimit old{};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
            rlimit small = old;
            small.rlim_cur = 8;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            bool written = false;
            for (int i = 0; i < 3; ++i)
                written |= history.appendReading(
                    readingAt(utcAt("2026-12-01T00:00:00Z").addSecs(30 * i), i),
                    Outcome::Submitted);
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, saved);
            QVERIFY(!written);
        }
        QCOMPARE(log.containing(QStringLiteral("[ERROR] Unable to write the history to ")), 1);
        // Another month on a disk with room is written.
        QVERIFY(
            history.appendReading(readingAt(utcAt("2027-01-01T00:00:00Z"), 5), Outcome::Submitted));
    }

    // Only a regular file of the user's own is written: a FIFO would hang the writer once its
    // pipe fills, a link would have the lines land in its target, another's file is not ours.
    // Each is refused at once and logged once; another month is written as ever.
    void notTheUsersOwnFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a file") << "link";
        QTest::newRow("link to a missing file") << "dangling";
        QTest::newRow("link to a device") << "device";
        QTest::newRow("another user's file") << "other";
    }
    void notTheUsersOwnFile() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString month = monthFile(dir.path(), "2026-10");
        const QByteArray name = QFile::encodeName(month);
        const QString target = dir.filePath(QStringLiteral("elsewhere.csv"));
        const QByteArray before = "someone else's lines\n";
        int reader = -1;
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
            reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(reader >= 0);
        } else if (kind == QLatin1String("link")) {
            writeRaw(target, before);
            QVERIFY(QFile::link(target, month));
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(target, month));
        } else if (kind == QLatin1String("device")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), month));
        } else {
            if (geteuid() != 0)
                QSKIP("needs root to give the file to another user");
            writeRaw(month, before);
            QCOMPARE(::chmod(name.constData(), 0666), 0);
            QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
        }
        CapturedLog log;
        HistoryFile history(dir.path());
        for (int i = 0; i < 3; ++i)
            QVERIFY(!history.appendReading(
                readingAt(utcAt("2026-10-01T00:00:00Z").addSecs(30 * i), i), Outcome::Submitted));
        QCOMPARE(log.containing(QStringLiteral("[ERROR] Unable to write the history to ") +
                                QDir::toNativeSeparators(month)),
                 1);
        if (reader >= 0) {
            char byte = 0;
            QVERIFY(::read(reader, &byte, 1) <= 0); // nothing went into the pipe
            ::close(reader);
        }
        if (kind == QLatin1String("link"))
            QCOMPARE(fileBytes(target), before);
        if (kind == QLatin1String("dangling"))
            QVERIFY(!QFile::exists(target));
        if (kind == QLatin1String("other"))
            QCOMPARE(fileBytes(month), before);
        QVERIFY(
            history.appendReading(readingAt(utcAt("2026-11-01T00:00:00Z"), 5), Outcome::Submitted));
    }
#endif
};

QTEST_GUILESS_MAIN(TestHistoryFile)
#include "tst_historyfile.moc"
