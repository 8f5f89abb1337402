// The history window offscreen, on a history written by the program's own writer in a
// temporary folder: where the curve lies (pixel checks), the span choice, the text under the
// pointer, following new lines, and export read back by Python's csv module.
#include "platform/desktop/skin.h"
#include "platform/settingsfile/inifile.h"
#include "service/history/historyfile.h"
#include "service/history/historyrecord.h"
#include "settings/settings.h"
#include "tests/history/historyfixture.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/windowrig/windowrig.h"
#include "tools/radexsim/countsource.h"
#include "ui/history/historygraph.h"
#include "ui/history/historywindow.h"
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

// Now, and an hour of 30-second readings with a ten-minute gap: 18/22 CPM until 35 minutes
// ago (not submitted), 78/82 CPM from 25 minutes ago (confirmed), dose rate 0.12 µSv/h
// throughout; one reading of 500 CPM 20 hours ago and one of 50 CPM 70 days ago.
struct Fixture {
    QTemporaryDir dir;
    QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    int inHour = 0;

    Fixture() {
        HistoryFile history(dir.path());
        history.appendReading(readingAt(now.addDays(-70), 50, 7, 100), Outcome::Confirmed);
        history.appendReading(readingAt(now.addSecs(-20 * 3600), 500, 12, 200),
                              Outcome::NotSubmitted);
        for (int s = 59 * 60 + 30; s >= 35 * 60; s -= 30, ++inHour)
            history.appendReading(readingAt(now.addSecs(-s), (s / 30) % 2 ? 18 : 22, 12, 300),
                                  Outcome::NotSubmitted);
        for (int s = 25 * 60; s >= 30; s -= 30, ++inHour) {
            const QDateTime t = now.addSecs(-s);
            history.appendReading(readingAt(t, (s / 30) % 2 ? 78 : 82, 12, 400),
                                  Outcome::Submitted);
            history.appendOutcome(t, Outcome::Confirmed);
        }
    }
};

// A busy history: `n` readings 3 s apart up to now, a line each, written in one go.
void writeBusyHistory(const QString& folder, int n) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::map<QString, QByteArray> files;
    for (int i = n; i > 0; --i) {
        const Reading r = readingAt(now.addSecs(-3 * qint64(i)), 20 + i % 9, 12, quint32(i));
        QByteArray& lines =
            files[historyFileName(QDate(r.utc.date().year(), r.utc.date().month(), 1))];
        if (lines.isEmpty())
            lines = kHistoryHeader;
        lines += readingLine(r, Outcome::NotSubmitted);
    }
    for (const auto& [name, lines] : files) {
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(lines), lines.size());
    }
}

// Rows of one pixel column that hold exactly the colour, inside the plot.
QList<int> rowsOf(const QImage& image, const QRect& plot, int x, const QColor& colour) {
    QList<int> rows;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        if (image.pixelColor(x, y) == colour)
            rows << y;
    return rows;
}

int colouredPixels(const QImage& image, const QRect& area, const QColor& colour) {
    int n = 0;
    for (int x = area.left(); x <= area.right(); ++x)
        n += int(rowsOf(image, area, x, colour).size());
    return n;
}

void hoverAt(QWidget* widget, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// The months the span needs are read on a worker thread.
bool loaded(HistoryWindow& window) {
    return QTest::qWaitFor([&] { return !window.loading(); }, 20000);
}

QString localText(const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The rows of a CSV file as Python's csv module reads them.
[[maybe_unused]] QJsonArray rowsByPython(const QString& path) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                 "    print(json.dumps(list(csv.DictReader(f))))\n"),
                  path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT
private slots:
    void init() { setHistoryFolder({}); }

    // The last hour: each stretch of counts lies at its height, the moving average inside it,
    // the dose rate at its own height on the second axis, and nothing in the gap.
    void curveWhereTheReadingsAre() {
        Fixture fx;
        HistoryWindow window(fx.dir.path());
        findControl<QComboBox>(window, "rangeCombo")->setCurrentIndex(0);
        window.resize(900, 420);
        window.show();
        QVERIFY(loaded(window));
        HistoryGraph* g = findControl<HistoryGraph>(window, "graph");
        QCOMPARE(g->spanTo() - g->spanFrom(), 3600);
        const QImage image = g->grab().toImage();
        const QRect plot = g->plotRect();
        QVERIFY(plot.width() > 600 && plot.height() > 250);
        // The axes as a reader sees them: time left to right, counts upwards.
        const auto x = [&](int secondsAgo) {
            return int(std::floor(g->xOf(fx.now.toSecsSinceEpoch() - secondsAgo)));
        };
        QVERIFY(x(47 * 60) > plot.left() && x(47 * 60) < x(10 * 60) && x(10 * 60) < plot.right());
        QVERIFY(g->yOfCpm(80) < g->yOfCpm(20));
        QCOMPARE(g->cpmAxisTop(), 100.0);

        struct Stretch {
            int secondsAgo;
            double low, high, mean;
        };
        for (const Stretch& s : {Stretch{47 * 60, 18, 22, 20}, Stretch{10 * 60, 78, 82, 80}}) {
            const QList<int> counts =
                rowsOf(image, plot, x(s.secondsAgo), HistoryGraph::kCpmColour);
            QVERIFY2(!counts.isEmpty(), qPrintable(QString::number(s.secondsAgo)));
            QVERIFY(counts.first() >= std::lround(g->yOfCpm(s.high)) - 1);
            QVERIFY(counts.last() <= std::lround(g->yOfCpm(s.low)) + 1);
            const QList<int> average =
                rowsOf(image, plot, x(s.secondsAgo), HistoryGraph::kAverageColour);
            QVERIFY(!average.isEmpty());
            for (const int y : average)
                QVERIFY(std::abs(y - g->yOfCpm(s.mean)) <= 2);
            const QList<int> rate = rowsOf(image, plot, x(s.secondsAgo), HistoryGraph::kRateColour);
            QVERIFY(!rate.isEmpty());
            for (const int y : rate)
                QVERIFY(std::abs(y - g->yOfRate(0.12)) <= 1);
        }
        // The gap's middle: no curve of any kind.
        const QRect gap(QPoint(x(33 * 60), plot.top()), QPoint(x(27 * 60), plot.bottom()));
        QCOMPARE(colouredPixels(image, gap, HistoryGraph::kCpmColour), 0);
        QCOMPARE(colouredPixels(image, gap, HistoryGraph::kAverageColour), 0);
        QCOMPARE(colouredPixels(image, gap, HistoryGraph::kRateColour), 0);
        // And up to the gap's edges the curve goes on (the average may cover the counts).
        for (const Stretch& s :
             {Stretch{35 * 60 + 15, 18, 22, 20}, Stretch{25 * 60 - 15, 78, 82, 80}}) {
            const QList<int> rows =
                rowsOf(image, plot, x(s.secondsAgo), HistoryGraph::kCpmColour) +
                rowsOf(image, plot, x(s.secondsAgo), HistoryGraph::kAverageColour);
            QVERIFY(!rows.isEmpty());
            for (const int y : rows)
                QVERIFY(y >= std::lround(g->yOfCpm(s.high)) - 1 &&
                        y <= std::lround(g->yOfCpm(s.low)) + 1);
        }
    }

    // Each choice shows its span ending now and the readings in it; "All" starts at the first.
    void spanChoice_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("extra"); // readings shown beyond the last hour's
        QTest::newRow("hour") << 0 << "Last hour" << qint64(3600) << 0;
        QTest::newRow("day") << 1 << "Last day" << qint64(86400) << 1;
        QTest::newRow("week") << 2 << "Last week" << qint64(7 * 86400) << 1;
        QTest::newRow("month") << 3 << "Last month" << qint64(30 * 86400) << 1;
        QTest::newRow("all") << 4 << "All" << qint64(70 * 86400) << 2;
    }
    void spanChoice() {
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(qint64, seconds);
        QFETCH(int, extra);
        Fixture fx;
        HistoryWindow window(fx.dir.path());
        window.resize(900, 420);
        window.show();
        findControl<QComboBox>(window, "rangeCombo")->setCurrentIndex(index);
        QVERIFY(loaded(window));
        QCOMPARE(findControl<QComboBox>(window, "rangeCombo")->currentText(), text);
        HistoryGraph* g = findControl<HistoryGraph>(window, "graph");
        QVERIFY(std::abs(g->spanTo() - fx.now.toSecsSinceEpoch()) <= 5);
        QVERIFY(std::abs(g->spanTo() - g->spanFrom() - seconds) <= 5);
        const auto [first, last] = window.shownReadings();
        QCOMPARE(int(last - first), fx.inHour + extra);

        // The 500 CPM of 20 hours ago raises the axis and stands at its height when shown.
        const QImage image = g->grab().toImage();
        const QRect plot = g->plotRect();
        const int x = int(std::floor(g->xOf(fx.now.toSecsSinceEpoch() - 20 * 3600)));
        if (extra >= 1) {
            QVERIFY(g->cpmAxisTop() >= 500);
            // A reading alone: its own average covers it.
            const QList<int> rows = rowsOf(image, plot, x, HistoryGraph::kCpmColour) +
                                    rowsOf(image, plot, x, HistoryGraph::kAverageColour);
            QVERIFY(!rows.isEmpty());
            for (const int y : rows)
                QVERIFY(std::abs(y - g->yOfCpm(500)) <= 1);
        } else {
            QVERIFY(g->cpmAxisTop() < 500);
        }
    }

    // The pointer on a reading shows its local time, values and outcome; off the readings it
    // shows nothing.
    void hoverText() {
        Fixture fx;
        HistoryWindow window(fx.dir.path());
        findControl<QComboBox>(window, "rangeCombo")->setCurrentIndex(0);
        window.resize(900, 420);
        window.show();
        QVERIFY(loaded(window));
        HistoryGraph* g = findControl<HistoryGraph>(window, "graph");
        const QDateTime t = fx.now.addSecs(-10 * 60); // 600 s ago: 82 CPM, confirmed
        hoverAt(g, QPointF(g->xOf(t.toSecsSinceEpoch()) + 1, g->plotRect().center().y()));
        QCOMPARE(findControl<QLabel>(window, "hoverLabel")->text(),
                 localText(t) + QStringLiteral("  82 CPM  0.12 µSv/h  4.00 µSv  confirmed"));
        QCOMPARE(g->hoverText(), findControl<QLabel>(window, "hoverLabel")->text());
        const QDateTime a = fx.now.addSecs(-50 * 60 - 30); // 3030 s ago: 18 CPM
        hoverAt(g, QPointF(g->xOf(a.toSecsSinceEpoch()), 20));
        QCOMPARE(findControl<QLabel>(window, "hoverLabel")->text(),
                 localText(a) + QStringLiteral("  18 CPM  0.12 µSv/h  3.00 µSv  not submitted"));
        hoverAt(g, QPointF(g->xOf(fx.now.toSecsSinceEpoch() - 30 * 60), 20));
        QCOMPARE(findControl<QLabel>(window, "hoverLabel")->text(), QString());
        QVERIFY(!g->hoveredReading());
    }

    // A line the program writes shows at once; one another program writes, at the next look.
    void followsNewReadings() {
        Fixture fx;
        setHistoryFolder(fx.dir.path());
        HistoryWindow window(fx.dir.path());
        findControl<QComboBox>(window, "rangeCombo")->setCurrentIndex(0);
        window.show();
        QVERIFY(loaded(window));
        const auto shown = [&] {
            const auto [first, last] = window.shownReadings();
            return int(last - first);
        };
        QCOMPARE(shown(), fx.inHour);
        recordReading(readingOfCount(QStringLiteral("95")));
        QCOMPARE(shown(), fx.inHour + 1); // no waiting: the write told the window
        QCOMPARE(window.store().cpm(window.store().size() - 1), 95);

        findControl<QTimer>(window, "followTimer")->setInterval(100);
        HistoryFile other(fx.dir.path());
        other.appendReading(readingAt(QDateTime::currentDateTimeUtc(), 96), Outcome::NotSubmitted);
        QTRY_COMPARE(shown(), fx.inHour + 2);
        setHistoryFolder({});
    }

    // Export writes what is shown, outcomes merged, in the history's own columns; Python's csv
    // module reads it back value for value.
    void exportReadBack() {
        Fixture fx;
        HistoryWindow window(fx.dir.path());
        findControl<QComboBox>(window, "rangeCombo")
            ->setCurrentIndex(1); // the day: the hour and the 500 CPM
        QVERIFY(loaded(window));
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("shown.csv"));
        QSignalSpy finished(&window, &HistoryWindow::exportFinished);
        QVERIFY(window.exportShown(path));
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), true);
#ifndef Q_OS_WIN // a Windows program under wine cannot start the Linux interpreter
        const QJsonArray rows = rowsByPython(path);
        QCOMPARE(rows.size(), fx.inHour + 1);
        const QJsonObject first = rows.first().toObject();
        const QDateTime old = fx.now.addSecs(-20 * 3600);
        QCOMPARE(first.value("UTC").toString(), old.toString(Qt::ISODate));
        QCOMPARE(first.value("Local time").toString(), localText(old));
        QCOMPARE(first.value("CPM").toString(), QStringLiteral("500"));
        QCOMPARE(first.value("Dose rate uSv/h").toString(), QStringLiteral("0.12"));
        QCOMPARE(first.value("Dose uSv").toString(), QStringLiteral("2.00"));
        QCOMPARE(first.value("Outcome").toString(), QStringLiteral("not submitted"));
        const QJsonObject last = rows.last().toObject();
        QCOMPARE(last.value("UTC").toString(), fx.now.addSecs(-30).toString(Qt::ISODate));
        QCOMPARE(last.value("Outcome").toString(), QStringLiteral("confirmed")); // merged
        QCOMPARE(last.value("CPM").toString(), QStringLiteral("78"));
#else
        QCOMPARE(fileBytes(path).count('\n'), fx.inHour + 2); // the header and the rows
#endif

        // A place that cannot be written: an error box, no file.
        BoxRecorder recorder;
        const QList<BoxRequest>& boxes = recorder.boxes;
        const QString bad = out.filePath(QStringLiteral("missing/folder/shown.csv"));
        QVERIFY(window.exportShown(bad)); // the folder's absence shows only at the write
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.last().first().toBool(), false);
        QVERIFY(!QFile::exists(bad));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().kind, BoxKind::Error);
        QCOMPARE(boxes.first().text,
                 QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(bad));
    }

#ifndef Q_OS_WIN // FIFOs, device nodes and the user's id are POSIX's
    // Export writes a regular file or a new name and nothing else: anything else is refused
    // with a box naming it and stays as it was; nothing is left beside the target.
    void exportTargets_data() {
        QTest::addColumn<QString>("kind");      // what stands at the path
        QTest::addColumn<QString>("refusedAs"); // empty: written
        QTest::newRow("new name") << "none"
                                  << "";
        QTest::newRow("regular file") << "file"
                                      << "";
        QTest::newRow("fifo") << "fifo"
                              << "a device, pipe or socket";
        QTest::newRow("/dev/full's device") << "devfull"
                                            << "a device, pipe or socket";
        QTest::newRow("link to a device") << "link"
                                          << "a symbolic link";
        QTest::newRow("folder") << "folder"
                                << "a folder";
    }
    void exportTargets() {
        QFETCH(QString, kind);
        QFETCH(QString, refusedAs);
        Fixture fx;
        HistoryWindow window(fx.dir.path());
        findControl<QComboBox>(window, "rangeCombo")->setCurrentIndex(0);
        QVERIFY(loaded(window));
        QTemporaryDir out;
        QString path = out.filePath(QStringLiteral("target.csv"));
        const QByteArray native = QFile::encodeName(path);
        if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old\n");
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(native.constData(), 0644), 0);
        } else if (kind == "devfull" || kind == "link") {
            // As root a fault here would replace the system's own node, so root gets a node of
            // its own with /dev/full's numbers; others cannot replace anything in /dev.
            QString device = QStringLiteral("/dev/full");
            if (geteuid() == 0) {
                device = out.filePath(QStringLiteral("full"));
                QCOMPARE(
                    ::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 7)),
                    0);
            }
            if (kind == "link")
                QCOMPARE(::symlink(QFile::encodeName(device).constData(), native.constData()), 0);
            else
                path = device;
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(path));
        }
        struct stat before {};
        ::lstat(QFile::encodeName(path).constData(), &before);
        BoxRecorder recorder;
        const QList<BoxRequest>& boxes = recorder.boxes;
        QSignalSpy finished(&window, &HistoryWindow::exportFinished);
        const bool started = window.exportShown(path);
        if (started)
            QVERIFY(finished.wait(20000));
        if (refusedAs.isEmpty()) {
            QVERIFY(started);
            QCOMPARE(finished.first().first().toBool(), true);
            QVERIFY(boxes.isEmpty());
            const QByteArray csv = fileBytes(path);
            QVERIFY(csv.startsWith(kHistoryHeader));
            QCOMPARE(int(csv.count('\n')), 1 + fx.inHour);
        } else {
            QVERIFY(!started);
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.first().kind, BoxKind::Error);
            QCOMPARE(boxes.first().text, QStringLiteral("Unable to export to ") + path +
                                             QStringLiteral(": it is ") + refusedAs +
                                             QStringLiteral(", not a regular file"));
            struct stat after {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
            QCOMPARE(after.st_mode, before.st_mode);
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_rdev, before.st_rdev);
        }
        const QStringList beside =
            QDir(out.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        QStringList expected;
        if (kind != "devfull")
            expected << QStringLiteral("target.csv");
        if ((kind == "devfull" || kind == "link") && geteuid() == 0)
            expected << QStringLiteral("full");
        expected.sort();
        QCOMPARE(beside, expected);
    }

#endif

    // A cancelled export leaves the target as it was (no file, or the old one) and nothing
    // beside it.
    void exportCancelled_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new name") << false;
        QTest::newRow("regular file") << true;
    }
    void exportCancelled() {
        QFETCH(bool, existing);
        QTemporaryDir dir;
        writeBusyHistory(dir.path(), 300000);
        HistoryWindow window(dir.path());
        findControl<QComboBox>(window, "rangeCombo")
            ->setCurrentIndex(int(HistoryWindow::Span::All));
        QVERIFY(loaded(window));
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("shown.csv"));
        if (existing) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old\n");
        }
        CapturedLog log;
        QSignalSpy finished(&window, &HistoryWindow::exportFinished);
        // Cancelled at its first progress, as a person pressing the button would.
        connect(findControl<QProgressBar>(window, "exportProgress"), &QProgressBar::valueChanged,
                &window, [&] {
                    if (window.exporting()) {
                        QCOMPARE(findControl<QPushButton>(window, "exportButton")->text(),
                                 QStringLiteral("Cancel export"));
                        findControl<QPushButton>(window, "exportButton")->click();
                    }
                });
        QVERIFY(window.exportShown(path));
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(findControl<QPushButton>(window, "exportButton")->text(),
                 QStringLiteral("Export…"));
        QCOMPARE(fileBytes(path), existing ? QByteArray("old\n") : QByteArray());
        QCOMPARE(QFile::exists(path), existing);
        QCOMPARE(QDir(out.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                     .size(),
                 existing ? 1 : 0);
        QCOMPARE(log.containing(QStringLiteral("[INFO] History export to ") +
                                QDir::toNativeSeparators(path) + QStringLiteral(" cancelled")),
                 1);
    }

    // While a long export runs the window goes on answering: its progress arrives while the
    // export is under way, and the pointer still shows readings.
    void windowAnswersDuringExport() {
        QTemporaryDir dir;
        const int readings = 300000;
        writeBusyHistory(dir.path(), readings);
        HistoryWindow window(dir.path());
        window.resize(900, 420);
        window.show();
        findControl<QComboBox>(window, "rangeCombo")
            ->setCurrentIndex(int(HistoryWindow::Span::All));
        QVERIFY(loaded(window));
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("shown.csv"));
        int whileRunning = 0;
        QString hoveredWhileRunning;
        connect(findControl<QProgressBar>(window, "exportProgress"), &QProgressBar::valueChanged,
                &window, [&] {
                    if (!window.exporting())
                        return;
                    if (whileRunning++ == 0) {
                        hoverAt(findControl<HistoryGraph>(window, "graph"),
                                findControl<HistoryGraph>(window, "graph")->plotRect().center());
                        hoveredWhileRunning = findControl<QLabel>(window, "hoverLabel")->text();
                    }
                });
        QSignalSpy finished(&window, &HistoryWindow::exportFinished);
        QVERIFY(window.exportShown(path));
        QVERIFY(findControl<QProgressBar>(window, "exportProgress")->isVisible());
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(whileRunning >= 1);
        QVERIFY(hoveredWhileRunning.contains(QStringLiteral(" CPM")));
        QVERIFY(!findControl<QProgressBar>(window, "exportProgress")->isVisible());
        QCOMPARE(int(fileBytes(path).count('\n')), 1 + readings);
    }

    // The legend names each line in its colour above the plot; below it the shown span's
    // lowest, highest and mean.
    void legendAndSummary() {
        Fixture fx;
        HistoryWindow window(fx.dir.path());
        findControl<QComboBox>(window, "rangeCombo")->setCurrentIndex(0);
        window.resize(900, 420);
        window.show();
        QVERIFY(loaded(window));
        const QImage image = findControl<HistoryGraph>(window, "graph")->grab().toImage();
        const QRect plot = findControl<HistoryGraph>(window, "graph")->plotRect();
        const QRect above(QPoint(plot.left(), 0), QPoint(plot.right(), plot.top() - 1));
        for (const QColor& colour :
             {HistoryGraph::kCpmColour, HistoryGraph::kAverageColour, HistoryGraph::kRateColour})
            QVERIFY2(colouredPixels(image, above, colour) >= 14 * 3, qPrintable(colour.name()));
        // The hour: half of the first stretch at 18 and half at 22, likewise 78 and 82.
        double sum = 0;
        const auto [first, last] = window.shownReadings();
        for (std::size_t i = first; i < last; ++i)
            sum += window.store().cpm(i);
        QCOMPARE(findControl<QLabel>(window, "summaryLabel")->text(),
                 QStringLiteral("%1 readings shown: lowest 18, highest 82, mean %2 CPM")
                     .arg(fx.inHour)
                     .arg(sum / fx.inHour, 0, 'f', 1));
    }

    // The wheel zooms about the time under the pointer, a drag moves the span; neither is
    // undone by new readings, and reaching an older month reads it.
    void zoomAndDrag() {
        Fixture fx;
        setHistoryFolder(fx.dir.path());
        HistoryWindow window(fx.dir.path());
        findControl<QComboBox>(window, "rangeCombo")->setCurrentIndex(1); // the day
        window.resize(900, 420);
        window.show();
        QVERIFY(loaded(window));
        HistoryGraph* g = findControl<HistoryGraph>(window, "graph");
        const QRect plot = g->plotRect();
        const QPointF at(plot.left() + plot.width() * 0.75, plot.center().y());
        const auto timeAt = [&](double x) {
            return g->spanFrom() +
                   (x - plot.left()) * double(g->spanTo() - g->spanFrom()) / plot.width();
        };
        const double under = timeAt(at.x());
        const std::int64_t span = g->spanTo() - g->spanFrom();
        QWheelEvent wheel(at, g->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(g, &wheel);
        QVERIFY(std::abs(double(g->spanTo() - g->spanFrom()) - span * 0.8) <= 2);
        QVERIFY(std::abs(timeAt(at.x()) - under) <= 2);

        // A drag 100 pixels to the right shows what was 100 pixels to the left.
        const std::int64_t from = g->spanFrom(), zoomed = g->spanTo() - g->spanFrom();
        QTest::mousePress(g, Qt::LeftButton, {}, at.toPoint());
        QMouseEvent drag(QEvent::MouseMove, at + QPointF(100, 0),
                         g->mapToGlobal(at + QPointF(100, 0)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(g, &drag);
        QTest::mouseRelease(g, Qt::LeftButton, {}, (at + QPointF(100, 0)).toPoint());
        QVERIFY(std::abs(double(from - g->spanFrom()) - 100.0 * zoomed / plot.width()) <= 2);
        QCOMPARE(g->spanTo() - g->spanFrom(), zoomed);

        const std::int64_t keptFrom = g->spanFrom();
        recordReading(readingOfCount(QStringLiteral("95")));
        QCOMPARE(g->spanFrom(), keptFrom);

        // Out far enough to take in 70 days ago: that month is read on top.
        const auto shownOf = [&] {
            const auto [first, last] = window.shownReadings();
            return int(last - first);
        };
        for (int i = 0; i < 30 && g->spanFrom() > fx.now.addDays(-71).toSecsSinceEpoch(); ++i) {
            QWheelEvent out(at, g->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                            Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(g, &out);
        }
        QVERIFY(g->spanFrom() <= fx.now.addDays(-71).toSecsSinceEpoch());
        QVERIFY(loaded(window));
        QVERIFY(g->spanTo() >= fx.now.toSecsSinceEpoch());
        QCOMPARE(shownOf(), fx.inHour + 3); // the hour, 20 h ago, 70 days ago, the new one
        // Choosing the entry again brings the span back.
        findControl<QComboBox>(window, "rangeCombo")->activated(1);
        QVERIFY(std::abs(g->spanTo() - g->spanFrom() - 86400) <= 5);
        setHistoryFolder({});
    }

    // Chosen dates show those local days and read only their months.
    void chosenDates() {
        Fixture fx;
        HistoryWindow window(fx.dir.path());
        window.show();
        const QDate day = fx.now.addDays(-70).toLocalTime().date();
        findControl<QComboBox>(window, "rangeCombo")
            ->setCurrentIndex(int(HistoryWindow::Span::Dates));
        QVERIFY(findControl<QDateEdit>(window, "fromDate")->isVisible() &&
                findControl<QDateEdit>(window, "toDate")->isVisible());
        findControl<QDateEdit>(window, "fromDate")->setDate(day);
        findControl<QDateEdit>(window, "toDate")->setDate(day);
        QVERIFY(loaded(window));
        QCOMPARE(findControl<HistoryGraph>(window, "graph")->spanFrom(),
                 QDateTime(day, QTime(0, 0)).toSecsSinceEpoch());
        QCOMPARE(findControl<HistoryGraph>(window, "graph")->spanTo(),
                 QDateTime(day.addDays(1), QTime(0, 0)).toSecsSinceEpoch() - 1);
        const auto [first, last] = window.shownReadings();
        QCOMPARE(int(last - first), 1);
        QCOMPARE(window.store().cpm(first), 50);
        QVERIFY(window.store().firstMonth().isValid() && window.store().lastMonth().isValid());
        QVERIFY(window.store().size() <= 2); // not the hour of now
        findControl<QComboBox>(window, "rangeCombo")->setCurrentIndex(0);
        QVERIFY(!findControl<QDateEdit>(window, "fromDate")->isVisible());
    }

    // The span chosen is there at the next opening, kept in the settings file.
    void spanRemembered_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("week") << int(HistoryWindow::Span::Week) << QByteArray("history_span=week");
        QTest::newRow("all") << int(HistoryWindow::Span::All) << QByteArray("history_span=all");
        QTest::newRow("dates") << int(HistoryWindow::Span::Dates)
                               << QByteArray("history_span=dates 2026-01-02 2026-01-09");
    }
    void spanRemembered() {
        QFETCH(int, index);
        QFETCH(QByteArray, stored);
        Fixture fx;
        QTemporaryDir settings;
        const QString config = settings.filePath(QStringLiteral("config.cfg"));
        {
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[MAIN]\r\nPORT=COM1\r\n");
        }
        Settings kept(config);
        kept.open();
        {
            HistoryWindow window(fx.dir.path());
            window.setSettings(&kept);
            findControl<QDateEdit>(window, "fromDate")->setDate(QDate(2026, 1, 2));
            findControl<QDateEdit>(window, "toDate")->setDate(QDate(2026, 1, 9));
            findControl<QComboBox>(window, "rangeCombo")->setCurrentIndex(index);
            QVERIFY(loaded(window));
        }
        QVERIFY(fileBytes(config).contains(stored));
        HistoryWindow again(fx.dir.path());
        again.setSettings(&kept);
        QCOMPARE(findControl<QComboBox>(again, "rangeCombo")->currentIndex(), index);
        if (index == int(HistoryWindow::Span::Dates))
            QCOMPARE(findControl<QDateEdit>(again, "fromDate")->date(), QDate(2026, 1, 2));
        QVERIFY(loaded(again));
        kept.release();
    }

    // The picture is drawn again only for new readings, a new span or size: the pointer's
    // mark goes over the kept one, and looking for lines that did not come draws nothing.
    void keptPicture() {
        Fixture fx;
        setHistoryFolder(fx.dir.path());
        HistoryWindow window(fx.dir.path());
        findControl<QComboBox>(window, "rangeCombo")->setCurrentIndex(0);
        window.resize(900, 420);
        window.show();
        QVERIFY(loaded(window));
        HistoryGraph* g = findControl<HistoryGraph>(window, "graph");
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage unmarked = g->grab().toImage();
        const int drawn = g->picturesDrawn();
        for (int i = 0; i < 3; ++i)
            window.follow();
        const QDateTime t = fx.now.addSecs(-10 * 60);
        hoverAt(g, QPointF(g->xOf(t.toSecsSinceEpoch()), g->plotRect().center().y()));
        QVERIFY(!findControl<QLabel>(window, "hoverLabel")->text().isEmpty());
        const QImage marked = g->grab().toImage();
        QCOMPARE(g->picturesDrawn(), drawn);
        // The mark is there: a whitish ring (smoothed) around the reading, none before.
        const QPoint at(int(std::lround(g->xOf(t.toSecsSinceEpoch()))),
                        int(std::lround(g->yOfCpm(82))));
        const auto whitish = [&](const QImage& image) {
            int n = 0;
            for (int y = at.y() - 5; y <= at.y() + 5; ++y)
                for (int x = at.x() - 5; x <= at.x() + 5; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    n += c.red() > 160 && c.green() > 160 && c.blue() > 160;
                }
            return n;
        };
        QVERIFY(whitish(marked) >= 8);
        QCOMPARE(whitish(unmarked), 0);
        recordReading(readingOfCount(QStringLiteral("95")));
        g->grab();
        QCOMPARE(g->picturesDrawn(), drawn + 1);
        setHistoryFolder({});
    }

    // The months are read in the background: the window is there at once and says it is
    // reading, takes another choice meanwhile, and shows the readings once they are in.
    void readsInTheBackground() {
        QTemporaryDir dir;
        const int readings = 300000;
        writeBusyHistory(dir.path(), readings);
        HistoryWindow window(dir.path());
        window.show();
        QVERIFY(window.loading()); // the constructor returned before the files were read
        QCOMPARE(findControl<QLabel>(window, "summaryLabel")->text(),
                 QStringLiteral("Reading the history…"));
        findControl<QComboBox>(window, "rangeCombo")
            ->setCurrentIndex(int(HistoryWindow::Span::All));
        QVERIFY(window.loading());
        QVERIFY(loaded(window));
        const auto [first, last] = window.shownReadings();
        QCOMPARE(int(last - first), readings);
        QVERIFY(findControl<QLabel>(window, "summaryLabel")
                    ->text()
                    .startsWith(QLocale().toString(readings)));
    }

    // An empty folder: the window opens and says so.
    void noHistoryYet() {
        QTemporaryDir dir;
        HistoryWindow window(dir.filePath(QStringLiteral("not-yet")));
        window.show();
        QVERIFY(loaded(window));
        QVERIFY(window.store().empty());
        const QImage image = findControl<HistoryGraph>(window, "graph")->grab().toImage();
        QCOMPARE(colouredPixels(image, findControl<HistoryGraph>(window, "graph")->plotRect(),
                                HistoryGraph::kCpmColour),
                 0);
        hoverAt(findControl<HistoryGraph>(window, "graph"),
                findControl<HistoryGraph>(window, "graph")->plotRect().center());
        QCOMPARE(findControl<QLabel>(window, "hoverLabel")->text(), QString());
    }

    // The picture for the README: the skin, the last hour of the simulator's varied counts
    // every 30 s with the dose they make, submitted and confirmed, the pointer on a reading.
    void screenshot() {
        platform::applySkin(*qApp);
        QTemporaryDir dir;
        const QDateTime now =
            QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
        {
            HistoryFile history(dir.path());
            radexsim::CountSource counts(22, 1.5, 2026);
            double dose = 31250; // 0.01 µSv
            for (int s = 2 * 3600; s >= 30; s -= 30) {
                const QDateTime t = now.addSecs(-s);
                const quint32 cpm = counts.next();
                const quint32 rate = radexsim::doseRateFor(cpm);
                dose += rate * 30.0 / 3600;
                history.appendReading(readingAt(t, cpm, rate, quint32(dose)), Outcome::Submitted);
                history.appendOutcome(t, Outcome::Confirmed);
            }
        }
        HistoryWindow window(dir.path());
        findControl<QComboBox>(window, "rangeCombo")->setCurrentIndex(0);
        window.resize(720, 380);
        window.show();
        QVERIFY(loaded(window));
        hoverAt(
            findControl<HistoryGraph>(window, "graph"),
            QPointF(
                findControl<HistoryGraph>(window, "graph")->xOf(now.toSecsSinceEpoch() - 15 * 60),
                findControl<HistoryGraph>(window, "graph")->plotRect().center().y()));
        QVERIFY(!findControl<QLabel>(window, "hoverLabel")->text().isEmpty());
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        QVERIFY(window.grab().save(QStringLiteral(SCREENSHOT_DIR "/history-window.png")));
    }
};

QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
