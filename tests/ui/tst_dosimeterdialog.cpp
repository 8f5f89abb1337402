// The "Dosimeter…" dialog on the real main window offscreen, with a simulated Radex ONE on a
// pseudo-terminal: the device's alarm settings read, written and read back, the dose reset
// asked first, a refusal or silence told in a box; the identity in the About box and the tray
// menu's first entry; a request asked during a reading cycle waits for the cycle to end.
#include "common/boxes.h"
#include "device/radex.h"
#include "platform/desktop/trayicon.h"
#include "service/uploader.h"
#include "tests/ui/uifixture.h"
#include "tools/radexsim/radexsim.h"
#include "ui/dosimeterdialog.h"
#include "ui/logview/logview.h"
#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <thread>

namespace {

const QString kIdentity = QStringLiteral("Radex ONE 180620-0840-008344, firmware 2.7");

struct Rig {
    SettingsFolder folder;
    radexsim::Simulator sim;
    QList<BoxRequest> boxes;
    BoxAnswer answer = BoxAnswer::No; // to questions
    WindowRig window;
    DosimeterDialog* dialog = nullptr;

    Rig() {
        sim.setIdentity("180620-0840-008344", 2, 7);
        folder.put("[MAIN]\r\nPORT=" + QByteArray::fromStdString(sim.slavePath()) +
                   "\r\nuser=tester\r\npwd=secret\r\ninterval=600\r\n");
        setBoxSeam([this](const BoxRequest& r) {
            boxes.append(r);
            return r.kind == BoxKind::Question ? answer : BoxAnswer::Ok;
        });
        window = WindowRig(folder.path(), {sim.slavePath()});
        window->show();
        dialog = window->findChild<DosimeterDialog*>(QStringLiteral("dosimeterDialog"));
    }
    ~Rig() {
        setBoxSeam({});
        window.reset();
    }
    template <typename T> T* in(const char* name) const {
        T* found = dialog->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no %s in the dialog", name);
        return found;
    }
    void open() { window->findChild<QToolButton*>(QStringLiteral("dosimeterButton"))->click(); }
    QString log() const {
        return window->findChild<LogView*>(QStringLiteral("logView"))->toPlainText();
    }
    // The command word of every request frame received, from the first'th on.
    std::vector<int> commands(std::size_t first = 0) const {
        std::vector<int> words;
        const std::vector<radexsim::ReceivedFrame> frames = sim.frames();
        for (std::size_t i = first; i < frames.size(); ++i)
            words.push_back(
                frames[i].bytes.size() >= 14 ? frames[i].bytes[12] | frames[i].bytes[13] << 8 : -1);
        return words;
    }
    int requestsOf(std::uint16_t command) const {
        const std::vector<int> words = commands();
        return int(std::count(words.begin(), words.end(), int(command)));
    }
};

} // namespace

class TestDosimeterDialog : public QObject {
    Q_OBJECT
private slots:
    void readWrittenAndReadBack();
    void failuresAreBoxes_data();
    void failuresAreBoxes();
    void resetAsksFirst_data();
    void resetAsksFirst();
    void identityInAboutAndTray();
    void requestWaitsForTheCycle();
};

void TestDosimeterDialog::readWrittenAndReadBack() {
    Rig rig;
    rig.sim.setSettings({0x01, 45});
    QVERIFY(rig.dialog && !rig.dialog->isVisible());
    rig.open();
    QVERIFY(rig.dialog->isVisible());
    QVERIFY2(rig.boxes.isEmpty(), qPrintable(rig.boxes.value(0).text));
    QCOMPARE(rig.in<QLabel>("identityLabel")->text(), kIdentity);
    QVERIFY(rig.in<QCheckBox>("vibrationBox")->isChecked());
    QVERIFY(!rig.in<QCheckBox>("soundBox")->isChecked());
    QCOMPARE(rig.in<QDoubleSpinBox>("thresholdBox")->value(), 0.45);
    QVERIFY(rig.in<QPushButton>("writeButton")->isEnabled());

    rig.in<QCheckBox>("vibrationBox")->setChecked(false);
    rig.in<QCheckBox>("soundBox")->setChecked(true);
    rig.in<QDoubleSpinBox>("thresholdBox")->setValue(1.23);
    const int readsBefore = rig.requestsOf(radexsim::kReadSettingsCommand);
    rig.in<QPushButton>("writeButton")->click();
    QVERIFY2(rig.boxes.isEmpty(), qPrintable(rig.boxes.value(0).text));
    QCOMPARE(rig.sim.settings(), (radexsim::DeviceSettings{0x02, 123}));
    QVERIFY(rig.requestsOf(radexsim::kReadSettingsCommand) > readsBefore); // read back
    QVERIFY2(
        rig.log().contains(QStringLiteral("[INFO] Dosimeter settings written. Alarm: vibration "
                                          "off, sound on, threshold 1.23 µSv/h")),
        qPrintable(rig.log()));

    // The extremes of the device's range go through whole.
    for (const auto& [value, want] : {std::pair{0.01, 1u}, std::pair{10.0, 1000u}}) {
        rig.in<QDoubleSpinBox>("thresholdBox")->setValue(value);
        rig.in<QPushButton>("writeButton")->click();
        QCOMPARE(rig.sim.settings().threshold, want);
    }
    QVERIFY(rig.boxes.isEmpty());
}

void TestDosimeterDialog::failuresAreBoxes_data() {
    QTest::addColumn<std::uint16_t>("command"); // the request that fails
    QTest::addColumn<int>("mode");              // radexsim::Mode; -1: writes ignored
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("onWrite"); // else the reading when the dialog opens
    const auto mode = [](radexsim::Mode m) { return int(m); };
    QTest::newRow("read: silent") << radexsim::kReadSettingsCommand << mode(radexsim::Mode::Silent)
                                  << QStringLiteral("The dosimeter did not answer.") << false;
    QTest::newRow("read: wrong check word")
        << radexsim::kReadSettingsCommand << mode(radexsim::Mode::BadCheck)
        << QStringLiteral("The dosimeter's answer did not check out.") << false;
    QTest::newRow("read: another request's answer")
        << radexsim::kReadSettingsCommand << mode(radexsim::Mode::Foreign)
        << QStringLiteral("The dosimeter's answer did not check out.") << false;
    QTest::newRow("write: refused")
        << radexsim::kWriteSettingsCommand << -1
        << QStringLiteral("The dosimeter did not take the change.") << true;
    // The write goes out, but its reading back gets no answer: not confirmed.
    QTest::newRow("write: read back silent")
        << radexsim::kReadSettingsCommand << mode(radexsim::Mode::Silent)
        << QStringLiteral("The dosimeter did not answer.") << true;
}

void TestDosimeterDialog::failuresAreBoxes() {
    QFETCH(std::uint16_t, command);
    QFETCH(int, mode);
    QFETCH(QString, told);
    QFETCH(bool, onWrite);
    Rig rig;
    rig.sim.setSettings({0x03, 30});
    const bool onRead = !onWrite;
    if (onRead)
        rig.sim.setCommandMode(command, radexsim::Mode(mode));
    rig.open();
    if (onRead) {
        QCOMPARE(rig.boxes.size(), 1);
        QCOMPARE(rig.boxes[0].kind, BoxKind::Error);
        QVERIFY2(rig.boxes[0].text.contains(told), qPrintable(rig.boxes[0].text));
        // Nothing read, nothing to write from.
        QVERIFY(!rig.in<QPushButton>("writeButton")->isEnabled());
        QVERIFY(!rig.in<QDoubleSpinBox>("thresholdBox")->isEnabled());
        return;
    }
    QVERIFY(rig.boxes.isEmpty());
    if (mode < 0)
        rig.sim.ignoreWrites(true);
    else
        rig.sim.setCommandMode(command, radexsim::Mode(mode));
    rig.in<QDoubleSpinBox>("thresholdBox")->setValue(2.5);
    rig.in<QPushButton>("writeButton")->click();
    QCOMPARE(rig.boxes.size(), 1);
    QCOMPARE(rig.boxes[0].kind, BoxKind::Error);
    QVERIFY2(rig.boxes[0].text.contains(told), qPrintable(rig.boxes[0].text));
    QVERIFY(!rig.log().contains(QStringLiteral("[INFO] Dosimeter settings written")));
    if (mode < 0) { // what it holds, read back, is what the dialog shows now
        QCOMPARE(rig.sim.settings(), (radexsim::DeviceSettings{0x03, 30}));
        QCOMPARE(rig.in<QDoubleSpinBox>("thresholdBox")->value(), 0.30);
        QVERIFY2(rig.boxes[0].text.contains(QStringLiteral("threshold 0.30")),
                 qPrintable(rig.boxes[0].text));
    }
}

void TestDosimeterDialog::resetAsksFirst_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("silent");
    QTest::newRow("no") << false << false;
    QTest::newRow("yes") << true << false;
    QTest::newRow("yes, no answer") << true << true;
}

void TestDosimeterDialog::resetAsksFirst() {
    QFETCH(bool, yes);
    QFETCH(bool, silent);
    Rig rig;
    rig.answer = yes ? BoxAnswer::Yes : BoxAnswer::No;
    if (silent)
        rig.sim.setCommandMode(radexsim::kResetDoseCommand, radexsim::Mode::Silent);
    rig.open();
    QVERIFY(rig.boxes.isEmpty());
    const int before = rig.requestsOf(radexsim::kResetDoseCommand);
    rig.in<QPushButton>("resetDoseButton")->click();
    QVERIFY(!rig.boxes.isEmpty());
    QCOMPARE(rig.boxes[0].kind, BoxKind::Question);
    const QString done = QStringLiteral("[INFO] Accumulated dose reset on the dosimeter.");
    if (!yes) {
        QCOMPARE(rig.boxes.size(), 1);
        QCOMPARE(rig.requestsOf(radexsim::kResetDoseCommand), before); // nothing sent
        QVERIFY(!rig.log().contains(done));
        return;
    }
    QVERIFY(rig.requestsOf(radexsim::kResetDoseCommand) > before);
    if (silent) {
        QCOMPARE(rig.boxes.size(), 2);
        QCOMPARE(rig.boxes[1].kind, BoxKind::Error);
        QVERIFY2(rig.boxes[1].text.contains(QStringLiteral("did not answer")),
                 qPrintable(rig.boxes[1].text));
        QVERIFY(!rig.log().contains(done));
    } else {
        QCOMPARE(rig.boxes.size(), 1);
        QCOMPARE(rig.sim.doseResets(), 1);
        QVERIFY2(rig.log().contains(done), qPrintable(rig.log()));
    }
}

void TestDosimeterDialog::identityInAboutAndTray() {
    Rig rig;
    QAction* hint = rig.window->findChild<QAction*>(QStringLiteral("hintAction"));
    QAction* about = rig.window->findChild<QAction*>(QStringLiteral("aboutAction"));
    QVERIFY(hint && about);
    // Not read yet: the program's name, and an About box without a device.
    QCOMPARE(hint->text(), QStringLiteral("Halvex - Radex ONE"));
    about->trigger();
    QCOMPARE(rig.boxes.size(), 1);
    QVERIFY(!rig.boxes[0].text.contains(QStringLiteral("Radex ONE 1")));

    rig.open(); // asks for the identity once
    QCOMPARE(hint->text(), kIdentity);
    QVERIFY2(rig.log().contains(QStringLiteral("[INFO] ") + kIdentity), qPrintable(rig.log()));
    about->trigger();
    QCOMPARE(rig.boxes.size(), 2);
    QVERIFY2(rig.boxes[1].text.endsWith(QStringLiteral("\n\n") + kIdentity),
             qPrintable(rig.boxes[1].text));
    // With a reading's hint the identity stays in front of it.
    rig.window->findChild<platform::TrayIcon*>(QStringLiteral("trayIcon"))
        ->setHint(QStringLiteral("Halvex (Radex ONE @ COM3)\r\nCPM:42\r\nLast update: x"));
    QCOMPARE(hint->text(),
             kIdentity + QStringLiteral(" — Halvex (Radex ONE @ COM3), CPM:42, Last update: x"));
}

// "Write" pressed while a reading cycle holds the port (as a nested event loop inside one of
// its pauses would deliver it): the write waits until the cycle's six frames are out, and the
// reading is made.
void TestDosimeterDialog::requestWaitsForTheCycle() {
    qputenv("http_proxy", "http://127.0.0.1:9"); // the reading's submission is refused at once
    Rig rig;
    rig.open();
    QVERIFY(rig.boxes.isEmpty());
    auto* uploader = rig.window->findChild<Uploader*>(QStringLiteral("uploader"));
    QVERIFY(uploader);
    rig.in<QDoubleSpinBox>("thresholdBox")->setValue(0.77);
    bool pressed = false;
    setCyclePause([&](std::chrono::milliseconds ms) {
        std::this_thread::sleep_for(ms);
        if (!std::exchange(pressed, true))
            rig.in<QPushButton>("writeButton")->click();
    });
    const std::size_t before = rig.sim.frames().size();
    uploader->readingStep();
    setCyclePause({});
    qunsetenv("http_proxy");
    QVERIFY(pressed);
    const std::vector<int> words = rig.commands(before);
    const std::vector<int> cycle = {0x0001, 0x0001, 0x0801, 0x0800, 0x0001, 0x0800};
    QVERIFY(words.size() > cycle.size());
    QVERIFY(std::equal(cycle.begin(), cycle.end(), words.begin()));
    const auto write = std::find(words.begin(), words.end(), int(radexsim::kWriteSettingsCommand));
    QVERIFY(write - words.begin() >= qsizetype(cycle.size()));
    QCOMPARE(rig.sim.settings().threshold, 77u);
    QVERIFY2(rig.log().contains(QStringLiteral("[INFO] Info collected. CPM:")),
             qPrintable(rig.log()));
    QVERIFY(rig.boxes.isEmpty());
}

QTEST_MAIN(TestDosimeterDialog)
#include "tst_dosimeterdialog.moc"
