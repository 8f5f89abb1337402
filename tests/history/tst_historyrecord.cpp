// The lines the running window leaves in the history: the real main window, a simulated
// Radex ONE on a pseudo-terminal, submissions to a real HTTP server on 127.0.0.1.
#include "common/program.h"
#include "httpserver/testhttpserver.h"
#include "platform/http/httpfetch.h"
#include "service/history/historyrecord.h"
#include "service/history/historystore.h"
#include "service/uploader.h"
#include "tests/history/historyfixture.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/scaledpauses.h"
#include "tests/ui/uifixture.h"
#include "tools/radexsim/radexsim.h"
#include "ui/history/historywindow.h"
#include "ui/logview/logview.h"
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <optional>

Q_DECLARE_METATYPE(testhttp::Reply)

namespace {

struct Rig {
    SettingsFolder folder;
    QTemporaryDir historyDir;
    radexsim::Simulator sim;
    std::optional<ScaledPauses> pauses{std::in_place, sim};
    testhttp::Server server;
    BoxRecorder recorder;
    QList<BoxRequest>& boxes = recorder.boxes;
    WindowRig window;

    explicit Rig(const QByteArray& port = {}) {
        setHistoryFolder(historyDir.path());
        qputenv("http_proxy", server.proxyUrl());
        qunsetenv("no_proxy");
        folder.put("[MAIN]\r\nPORT=" +
                   (port.isEmpty() ? QByteArray::fromStdString(sim.slavePath()) : port) +
                   "\r\nuser=tester\r\npwd=secret\r\n");
        window = WindowRig(folder.path(), {sim.slavePath()});
        window->show();
    }
    ~Rig() {
        window.reset();
        setHistoryFolder({});
        qunsetenv("http_proxy");
    }
    // The history's data lines, header left out.
    QList<QByteArray> lines() const {
        QList<QByteArray> out;
        for (const QString& name :
             QDir(historyDir.path()).entryList({"history-*.csv"}, QDir::Files, QDir::Name))
            for (const QByteArray& line : fileBytes(historyDir.filePath(name)).split('\n'))
                if (!line.isEmpty() && !line.startsWith("UTC,"))
                    out << line;
        return out;
    }
    QByteArray field(int line, int index) const {
        return lines().value(line).split(',').value(index);
    }
    bool fetchIdle() const {
        return !window.find<platform::HttpFetch>("submissionFetch")->isBusy();
    }
};

} // namespace

class TestHistoryRecord : public QObject {
    Q_OBJECT
private slots:
    // Switching on reads and submits: the reading's line says so, the answer's line follows
    // with the reading's time.
    void submittedReadingGetsItsOutcome_data() {
        QTest::addColumn<testhttp::Reply>("reply");
        QTest::addColumn<QByteArray>("outcome");
        QTest::newRow("confirmed") << testhttp::Reply::text("ok<br>") << QByteArray("confirmed");
        QTest::newRow("refused") << testhttp::Reply::text("User name or password INCORRECT")
                                 << QByteArray("refused");
        QTest::newRow("answer without ok")
            << testhttp::Reply::text("maintenance") << QByteArray("failed");
        QTest::newRow("no answer") << testhttp::Reply::resetAfter("") << QByteArray("failed");
    }
    void submittedReadingGetsItsOutcome() {
        QFETCH(testhttp::Reply, reply);
        QFETCH(QByteArray, outcome);
        Rig rig;
        rig.sim.setCpm(37);
        // The wake-up's count request takes the dose first; the reading gets the next one.
        rig.sim.setDose(1234, 56788);
        rig.server.setReply(reply);
        rig.window.find<QCheckBox>("uploadSwitch")->click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.lines().size(), 2, 15000);
        QCOMPARE(rig.field(0, 2), QByteArray("37"));
        QCOMPARE(rig.field(0, 3), QByteArray("12.34"));
        QCOMPARE(rig.field(0, 4), QByteArray("567.89"));
        QCOMPARE(rig.field(0, 5), QByteArray("submitted"));
        QCOMPARE(rig.field(1, 0), rig.field(0, 0)); // the same reading's time
        QCOMPARE(rig.field(1, 2), QByteArray());
        QCOMPARE(rig.field(1, 5), outcome);
        QCOMPARE(rig.server.requestCount(), 1);
        HistoryStore store(rig.historyDir.path());
        store.refresh();
        QCOMPARE(store.size(), std::size_t(1));
        QCOMPARE(outcomeText(store.outcome(0)), outcome);
    }

    // "Check connection" reads once and submits nothing.
    void portCheckIsNotSubmitted() {
        Rig rig;
        rig.sim.setCpm(12);
        rig.window.find<QToolButton>("checkPortButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.lines().size(), 1, 15000);
        QCOMPARE(rig.field(0, 2), QByteArray("12"));
        QCOMPARE(rig.field(0, 5), QByteArray("not submitted"));
        QCOMPARE(rig.server.requestCount(), 0);
    }

    // A cycle that reads nothing sends nothing and leaves no line.
    void failedCycleLeavesNoLine() {
        Rig rig;
        rig.sim.setMode(radexsim::Mode::Silent);
        rig.server.setReply(testhttp::Reply::text("ok<br>"));
        rig.window.find<QCheckBox>("uploadSwitch")
            ->click(); // the switch's first reading runs within the click
        QVERIFY(rig.window.find<QCheckBox>("uploadSwitch")->isChecked());
        QTest::qWait(500); // a request, had one gone out, would have reached the server by now
        QCOMPARE(rig.server.requestCount(), 0);
        QVERIFY(!rig.window.find<Uploader>("uploader")->isConfirmed());
        QCOMPARE(rig.lines(), QList<QByteArray>());
    }

    // A reading made while the previous request is still out is not submitted (the fetch
    // drops it); the answer that comes belongs to the first reading.
    void readingWhileBusyIsNotSubmitted() {
        Rig rig;
        rig.server.setReply(testhttp::Reply::hang());
        rig.sim.setCpm(20);
        rig.window.find<QCheckBox>("uploadSwitch")->click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.requestCount(), 1, 15000);
        rig.sim.setCpm(21);
        rig.window.find<Uploader>("uploader")->readingStep();
        QCOMPARE(rig.lines().size(), 2);
        QCOMPARE(rig.field(1, 2), QByteArray("21"));
        QCOMPARE(rig.field(1, 5), QByteArray("not submitted"));
        rig.server.release();
        QTRY_COMPARE_WITH_TIMEOUT(rig.lines().size(), 3, 15000);
        QCOMPARE(rig.field(2, 0), rig.field(0, 0));
        QCOMPARE(rig.field(2, 5), QByteArray("failed"));
        QCOMPARE(rig.server.requestCount(), 1);
    }

    // A full disk under the history: readings and submissions go on, the log says it once.
    void fullDiskStopsNothing() {
        Rig rig;
        const QString month = historyFileName(QDateTime::currentDateTimeUtc().date());
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), rig.historyDir.filePath(month)));
        rig.server.setReply(testhttp::Reply::text("ok<br>"));
        rig.window.find<QCheckBox>("uploadSwitch")->click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.requestCount(), 1, 15000);
        QTRY_VERIFY(rig.fetchIdle());
        rig.window.find<Uploader>("uploader")->readingStep();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.requestCount(), 2, 15000);
        QTRY_VERIFY(rig.fetchIdle());
        const QString log = rig.window.find<LogView>("logView")->toPlainText();
        QCOMPARE(log.count(QStringLiteral("[INFO] CPM upload OK.")), 2);
        QCOMPARE(log.count(QStringLiteral("[ERROR] Unable to write the history to ")), 1);
        QVERIFY(rig.window.find<Uploader>("uploader")->isConfirmed());
    }

    // "History…" in the tray menu and a double click on the count open one normal, resizable
    // window that shows what was recorded; closing it lets it go.
    void opensFromMenuAndCountPanel() {
        Rig rig;
        rig.sim.setCpm(44);
        rig.window.find<QToolButton>("checkPortButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.lines().size(), 1, 15000);
        const auto opened = [&] { return rig.window->findChild<HistoryWindow*>(); };
        QVERIFY(!opened());
        rig.window.find<QAction>("historyAction")->trigger();
        QPointer<HistoryWindow> first = opened();
        QVERIFY(first && first->isVisible() && first->isWindow());
        QVERIFY(first->minimumSize() != first->maximumSize());
        QTRY_VERIFY_WITH_TIMEOUT(!first->loading(), 20000); // read on a worker thread
        QCOMPARE(first->store().size(), std::size_t(1));
        QCOMPARE(first->store().cpm(0), 44);
        rig.window.find<QAction>("historyAction")->trigger();
        QCOMPARE(rig.window->findChildren<HistoryWindow*>().size(), 1);
        first->close();
        QTRY_VERIFY(!first);
        QTest::mouseDClick(rig.window.find<QLabel>("countPanel"), Qt::LeftButton);
        QVERIFY(opened() && opened()->isVisible());
    }

    // The credentials check submits a reading made for it: kept like any other, with its answer.
    void credentialsCheckKeepsItsReading() {
        Rig rig;
        rig.pauses.reset(); // a cycle's real length puts the two readings in different seconds
        rig.server.setReply(testhttp::Reply::text("ok<br>"));
        rig.window.find<QCheckBox>("uploadSwitch")->click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.lines().size(), 2, 15000);
        QTRY_VERIFY(rig.fetchIdle());
        rig.window.find<QToolButton>("checkCredentialsButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.requestCount(), 2, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.lines().size(), 4, 15000);
        QCOMPARE(rig.field(2, 5), QByteArray("submitted"));
        QCOMPARE(rig.field(3, 5), QByteArray("confirmed"));
        QCOMPARE(rig.field(3, 0), rig.field(2, 0));
        QVERIFY(rig.field(2, 0) != rig.field(0, 0)); // not the switch's reading
    }
};

QTEST_MAIN(TestHistoryRecord)
#include "tst_historyrecord.moc"
