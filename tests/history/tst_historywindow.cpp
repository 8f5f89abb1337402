// The history window offscreen, on a history written by the program's own writer in a
// temporary folder: where the curve lies (pixel checks), the span choice, the text under the
// pointer, following new lines, and export read back by Python's csv module.
#include "common/boxes.h"
#include "platform/desktop/skin.h"
#include "service/history/historyfile.h"
#include "service/history/historyrecord.h"
#include "tests/history/historyfixture.h"
#include "ui/history/historygraph.h"
#include "ui/history/historywindow.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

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
        window.rangeCombo->setCurrentIndex(0);
        window.resize(900, 420);
        window.show();
        HistoryGraph* g = window.graph;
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
        window.rangeCombo->setCurrentIndex(index);
        QCOMPARE(window.rangeCombo->currentText(), text);
        HistoryGraph* g = window.graph;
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
        window.rangeCombo->setCurrentIndex(0);
        window.resize(900, 420);
        window.show();
        HistoryGraph* g = window.graph;
        const QDateTime t = fx.now.addSecs(-10 * 60); // 600 s ago: 82 CPM, confirmed
        hoverAt(g, QPointF(g->xOf(t.toSecsSinceEpoch()) + 1, g->plotRect().center().y()));
        QCOMPARE(window.hoverLabel->text(),
                 localText(t) + QStringLiteral("  82 CPM  0.12 µSv/h  4.00 µSv  confirmed"));
        QCOMPARE(g->hoverText(), window.hoverLabel->text());
        const QDateTime a = fx.now.addSecs(-50 * 60 - 30); // 3030 s ago: 18 CPM
        hoverAt(g, QPointF(g->xOf(a.toSecsSinceEpoch()), 20));
        QCOMPARE(window.hoverLabel->text(),
                 localText(a) + QStringLiteral("  18 CPM  0.12 µSv/h  3.00 µSv  not submitted"));
        hoverAt(g, QPointF(g->xOf(fx.now.toSecsSinceEpoch() - 30 * 60), 20));
        QCOMPARE(window.hoverLabel->text(), QString());
        QVERIFY(!g->hoveredReading());
    }

    // A line the program writes shows at once; one another program writes, at the next look.
    void followsNewReadings() {
        Fixture fx;
        setHistoryFolder(fx.dir.path());
        HistoryWindow window(fx.dir.path());
        window.rangeCombo->setCurrentIndex(0);
        window.show();
        const auto shown = [&] {
            const auto [first, last] = window.shownReadings();
            return int(last - first);
        };
        QCOMPARE(shown(), fx.inHour);
        recordReading(readingOfCount(QStringLiteral("95")));
        QCOMPARE(shown(), fx.inHour + 1); // no waiting: the write told the window
        QCOMPARE(window.store().cpm(window.store().size() - 1), 95);

        window.followTimer->setInterval(100);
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
        window.rangeCombo->setCurrentIndex(1); // the day: the hour and the 500 CPM
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("shown.csv"));
        QVERIFY(window.exportShown(path));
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
        QList<BoxRequest> boxes;
        setBoxSeam([&](const BoxRequest& r) {
            boxes << r;
            return BoxAnswer::Ok;
        });
        const QString bad = out.filePath(QStringLiteral("missing/folder/shown.csv"));
        QVERIFY(!window.exportShown(bad));
        setBoxSeam({});
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().kind, BoxKind::Error);
        QCOMPARE(boxes.first().text, QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(bad));
    }

    // An empty folder: the window opens and says so.
    void noHistoryYet() {
        QTemporaryDir dir;
        HistoryWindow window(dir.filePath(QStringLiteral("not-yet")));
        window.show();
        QVERIFY(window.store().empty());
        const QImage image = window.graph->grab().toImage();
        QCOMPARE(colouredPixels(image, window.graph->plotRect(), HistoryGraph::kCpmColour), 0);
        hoverAt(window.graph, window.graph->plotRect().center());
        QCOMPARE(window.hoverLabel->text(), QString());
    }

    // The picture for the README: the skin, the last hour, the pointer on a reading.
    void screenshot() {
        platform::applySkin(*qApp);
        Fixture fx;
        HistoryWindow window(fx.dir.path());
        window.rangeCombo->setCurrentIndex(0);
        window.resize(720, 380);
        window.show();
        hoverAt(window.graph, QPointF(window.graph->xOf(fx.now.toSecsSinceEpoch() - 15 * 60),
                                      window.graph->plotRect().center().y()));
        QVERIFY(!window.hoverLabel->text().isEmpty());
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        QVERIFY(window.grab().save(QStringLiteral(SCREENSHOT_DIR "/history-window.png")));
    }
};

QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
