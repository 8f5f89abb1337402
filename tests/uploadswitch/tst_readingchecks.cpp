// What holds the window for a reading, on the real main window offscreen with a simulated
// Radex ONE on a pseudo-terminal and a real HTTP server on 127.0.0.1: "Check credentials"
// submits a reading made for it or nothing, and every reading cycle shows the wait cursor
// until it ends, never over the box that follows.
#include "common/program.h"
#include "device/radex.h"
#include "httpserver/testhttpserver.h"
#include "service/uploader.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/programtexts.h"
#include "tests/ui/uifixture.h"
#include "tools/radexsim/radexsim.h"
#include "ui/logview/logview.h"
#include "ui/portcheck.h"
#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QToolButton>
#include <QtTest>
#include <thread>

namespace {

const QByteArray kReady = "PORT=@PORT@\r\nuser=tester\r\npwd=secret\r\ninterval=600\r\n";

// The cursor the program shows over its windows right now: the override, if any.
int cursorNow() {
    const QCursor* c = QGuiApplication::overrideCursor();
    return c ? int(c->shape()) : -1;
}

struct Rig {
    SettingsFolder folder;
    radexsim::Simulator sim;
    testhttp::Server server;
    QList<int> cursorAtBox; // the cursor while each box was open
    BoxRecorder recorder{[this](const BoxRequest&) {
        cursorAtBox.append(cursorNow());
        return BoxAnswer::Ok;
    }};
    QList<BoxRequest>& boxes = recorder.boxes;
    QList<int> cursorAtPause; // the cursor during each of the cycle's pauses
    WindowRig window;

    Rig() {
        testhttp::useProxy(server.proxyUrl());
        qunsetenv("no_proxy");
        server.setReply(testhttp::Reply::text("ok<br>"));
        folder.put("[MAIN]\r\n" + QByteArray(kReady).replace(
                                      "@PORT@", QByteArray::fromStdString(sim.slavePath())));
        // The real pauses, looked into.
        setCyclePause([this](std::chrono::milliseconds ms) {
            cursorAtPause.append(cursorNow());
            std::this_thread::sleep_for(ms);
        });
        window = WindowRig(folder.path(), {sim.slavePath()});
        window->show();
    }
    ~Rig() {
        setCyclePause({});
        window.reset();
        testhttp::useProxy({});
    }
    QList<QByteArray> submittedValues() const {
        QList<QByteArray> values;
        for (const testhttp::Request& r : server.requests())
            if (r.target().contains("/halvex.php"))
                values << r.target().mid(r.target().indexOf("&value=") + 7);
        return values;
    }
};

enum class Device { Answers, Silent, Echoes };

void breakLine(radexsim::Simulator& sim, Device device) {
    if (device == Device::Silent)
        sim.setMode(radexsim::Mode::Silent);
    else if (device == Device::Echoes)
        sim.setMode(radexsim::Mode::Echo);
}

} // namespace

Q_DECLARE_METATYPE(Device)

class TestReadingChecks : public QObject {
    Q_OBJECT
private slots:

    // The check reads the device and submits that count with the fields' credentials; with no
    // reading it shows the port check's error box, sends nothing and leaves nothing pending.
    void credentialsCheck_data() {
        QTest::addColumn<Device>("device");
        QTest::newRow("device answers") << Device::Answers;
        QTest::newRow("device silent") << Device::Silent;
        QTest::newRow("line that echoes") << Device::Echoes;
    }
    void credentialsCheck() {
        QFETCH(Device, device);
        Rig rig;
        rig.sim.setCpm(57);
        breakLine(rig.sim, device);
        rig.window.find<QToolButton>("checkCredentialsButton")->click();
        QCOMPARE(rig.sim.frameCount(),
                 std::size_t(6)); // one reading cycle, before the click returned
        QCOMPARE(rig.window.find<QLabel>("countPanel")->text(), QStringLiteral("N/A"));
        if (device == Device::Answers) {
            QVERIFY(rig.window.find<Uploader>("uploader")->credentialsCheckPending());
            QTRY_COMPARE(rig.boxes.size(), 1);
            QCOMPARE(rig.boxes[0].kind, BoxKind::Information);
            QCOMPARE(rig.boxes[0].text, texts::kConfigured);
            QCOMPARE(rig.submittedValues(), QList<QByteArray>{"57"});
            QVERIFY(rig.server.requests()[0].target().contains("&user=tester&password=secret&"));
            QVERIFY(!rig.window.find<Uploader>("uploader")->credentialsCheckPending());
            QVERIFY(rig.window.find<Uploader>("uploader")->isConfirmed());
        } else {
            QCOMPARE(rig.boxes.size(), 1);
            QCOMPARE(rig.boxes[0].kind, BoxKind::Error);
            QCOMPARE(rig.boxes[0].text, portCheckFailureText());
            QVERIFY(!rig.window.find<Uploader>("uploader")->credentialsCheckPending());
            QTest::qWait(300);
            QCOMPARE(rig.server.requestCount(), 0);
            QVERIFY(!rig.window.find<LogView>("logView")->toPlainText().contains(texts::kStarted));
        }
    }

    // Every pause of every reading cycle runs under the wait cursor; it is gone by the time a
    // box opens and after the handler, whether the reading worked or not.
    void waitCursorWhileAReadingHoldsTheWindow_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Device>("device");
        QTest::addColumn<int>("boxesShown");
        for (const char* button : {"checkPortButton", "checkCredentialsButton", "uploadSwitch"}) {
            const bool switchOn = QByteArray(button) == "uploadSwitch";
            QTest::addRow("%s, device answers", button)
                << QString(button) << Device::Answers << (switchOn ? 0 : 1);
            QTest::addRow("%s, device silent", button)
                << QString(button) << Device::Silent << (switchOn ? 0 : 1);
            QTest::addRow("%s, line that echoes", button)
                << QString(button) << Device::Echoes << (switchOn ? 0 : 1);
        }
    }
    void waitCursorWhileAReadingHoldsTheWindow() {
        QFETCH(QString, button);
        QFETCH(Device, device);
        QFETCH(int, boxesShown);
        Rig rig;
        breakLine(rig.sim, device);
        QCOMPARE(cursorNow(), -1);
        auto* control = rig.window->findChild<QAbstractButton*>(button);
        QVERIFY(control);
        control->click();
        // Four wake-up pauses, the 200 ms, the start request's and the count request's.
        QVERIFY2(rig.cursorAtPause.size() >= 7,
                 qPrintable(QString::number(rig.cursorAtPause.size())));
        for (int shape : rig.cursorAtPause)
            QCOMPARE(shape, int(Qt::WaitCursor));
        QCOMPARE(cursorNow(), -1);
        if (device == Device::Answers && button == "checkCredentialsButton")
            QTRY_COMPARE(rig.boxes.size(), 1); // the confirmation comes with the answer
        QCOMPARE(rig.boxes.size(), boxesShown);
        for (int shape : rig.cursorAtBox)
            QCOMPARE(shape, -1);
        if (button == "uploadSwitch")
            rig.window.find<QCheckBox>("uploadSwitch")->click();
        QCOMPARE(cursorNow(), -1);
    }
};

QTEST_MAIN(TestReadingChecks)
#include "tst_readingchecks.moc"
