// The Integrations dialog on the real window, offscreen: reached from the Settings tab and the
// tray menu, each change written at once and alone, the broker's password protected and only
// shown masked, a refused write told once the fields are left; and in the running program,
// against real mosquitto brokers, a change in the dialog reconnecting, a change of the metrics
// alone leaving the MQTT connection be.
#include "app/desktop/startup.h"
#include "httpserver/testhttpserver.h"
#include "settings/settings.h"
#include "tests/ui/uifixture.h"
#include "ui/logview/logview.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kPassword = QStringLiteral("b&r0ker=pw");

bool listening(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A blocking GET /metrics on a loopback port; empty when nothing listens.
QByteArray metricsAt(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const QByteArray request = "GET /metrics HTTP/1.0\r\n\r\n";
        if (::write(fd, request.constData(), size_t(request.size())) == request.size()) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                answer.append(buffer, n);
        }
    }
    ::close(fd);
    return answer;
}

// The keys of one section as the file's text holds them, by a plain reading.
QMap<QByteArray, QByteArray> sectionOf(const SettingsFolder& folder, const QByteArray& section) {
    QMap<QByteArray, QByteArray> keys;
    bool inside = false;
    for (QByteArray line : folder.bytes().value_or(QByteArray()).split('\n')) {
        line = line.trimmed();
        if (line.startsWith('['))
            inside = line == '[' + section + ']';
        else if (inside && line.contains('='))
            keys.insert(line.left(line.indexOf('=')), line.mid(line.indexOf('=') + 1));
    }
    return keys;
}

QDialog* openDialogFromTheSettingsTab(MainWindow& w) {
    w.show();
    w.findChild<QTabWidget*>(QStringLiteral("tabs"))->setCurrentIndex(1);
    auto* button = w.findChild<QToolButton*>(QStringLiteral("integrationsButton"));
    if (!button || !button->isVisible())
        return nullptr;
    button->click();
    auto* dialog = w.findChild<QDialog*>(QStringLiteral("integrationsDialog"));
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// Types into a field as a person would: the old text selected and replaced, key by key.
void retype(QWidget* field, const QString& text) {
    field->setFocus();
    if (auto* box = qobject_cast<QSpinBox*>(field))
        box->selectAll();
    else if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

// A mosquitto of the test's own on a free loopback port; with a password file, when a user is
// given, it lets no one else in.
struct Broker {
    QTemporaryDir dir;
    QProcess process;
    quint16 port = testhttp::closedPort();

    bool start(const QString& user = {}, const QString& password = {}) {
        QFile conf(dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write("listener " + QByteArray::number(port) + " 127.0.0.1\nuser root\n");
        if (user.isEmpty()) {
            conf.write("allow_anonymous true\n");
        } else {
            const QString file = dir.filePath(QStringLiteral("passwords"));
            if (QProcess::execute(
                    QStringLiteral("mosquitto_passwd"),
                    {QStringLiteral("-c"), QStringLiteral("-b"), file, user, password}) != 0)
                return false;
            conf.write("allow_anonymous false\npassword_file " + file.toUtf8() + '\n');
        }
        conf.close();
        process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf.fileName()});
        return process.waitForStarted(5000) && QTest::qWaitFor([this] { return listening(port); });
    }
    ~Broker() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// What arrives on a topic filter, one "topic payload" line each.
struct Subscriber {
    QProcess process;
    QByteArray arrived;

    void start(const Broker& broker, const QString& filter, const QString& user = {},
               const QString& password = {}) {
        QStringList args{QStringLiteral("-h"),
                         QStringLiteral("127.0.0.1"),
                         QStringLiteral("-p"),
                         QString::number(broker.port),
                         QStringLiteral("-v"),
                         QStringLiteral("-t"),
                         filter};
        if (!user.isEmpty())
            args << QStringLiteral("-u") << user << QStringLiteral("-P") << password;
        process.start(QStringLiteral("mosquitto_sub"), args);
        process.waitForStarted(5000);
    }
    QList<QByteArray> lines() {
        arrived += process.readAllStandardOutput();
        QList<QByteArray> l = arrived.split('\n');
        l.removeLast();
        return l;
    }
    qsizetype count(const QByteArray& line) { return lines().count(line); }
    ~Subscriber() {
        process.kill();
        process.waitForFinished(5000);
    }
};

int checkBoxRoom(const QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
}

} // namespace

class TestIntegrationsWindow : public QObject {
    Q_OBJECT
private slots:
    void reachedFromTheTrayMenuAndTheSettingsTab();
    void eachChangeWritesItsKeyAlone_data();
    void eachChangeWritesItsKeyAlone();
    void passwordIsProtectedAndShownMasked();
    void unreadablePasswordIsKeptUntilTyped();
    void refusedWriteIsToldOnceTheFieldsAreLeft();
    void changesInTheDialogReconnect();
};

void TestIntegrationsWindow::reachedFromTheTrayMenuAndTheSettingsTab() {
    SettingsFolder folder;
    folder.put("[MAIN]\r\nPORT=COM3\r\n");
    auto w = WindowRig(folder.path());
    auto* action = w->findChild<QAction*>(QStringLiteral("integrationsAction"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("Integrations…"));
    action->trigger();
    auto* dialog = w->findChild<QDialog*>(QStringLiteral("integrationsDialog"));
    QVERIFY(dialog && dialog->isVisible());
    // What a file without the sections means: the defaults, the prefix made of the port.
    QCOMPARE(dialog->findChild<QSpinBox*>(QStringLiteral("mqttPortBox"))->value(), 1883);
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("mqttDiscoveryEdit"))->text(),
             QStringLiteral("homeassistant"));
    auto* prefix = dialog->findChild<QLineEdit*>(QStringLiteral("mqttPrefixEdit"));
    QCOMPARE(prefix->text(), QString());
    QCOMPARE(prefix->placeholderText(), QStringLiteral("halvex-radex/com3"));
    QCOMPARE(dialog->findChild<QSpinBox*>(QStringLiteral("metricsPortBox"))->value(), 8935);
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("metricsAddressEdit"))->text(),
             QStringLiteral("127.0.0.1"));
    QVERIFY(!dialog->findChild<QCheckBox*>(QStringLiteral("mqttEnabledBox"))->isChecked());
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    // Nothing was changed, so nothing was written.
    QCOMPARE(folder.bytes(), std::optional<QByteArray>("[MAIN]\r\nPORT=COM3\r\n"));

    QCOMPARE(openDialogFromTheSettingsTab(*w), dialog);
    // The row the button shares: each caption fits its place, and no control covers another.
    auto* autostart = w->findChild<QCheckBox*>(QStringLiteral("autostartSwitch"));
    auto* button = w->findChild<QToolButton*>(QStringLiteral("integrationsButton"));
    auto* alarms = w->findChild<QToolButton*>(QStringLiteral("alarmsButton"));
    QVERIFY(QFontMetrics(autostart->font()).horizontalAdvance(autostart->text()) <=
            checkBoxRoom(autostart));
    for (QToolButton* b : {button, alarms})
        QVERIFY2(QFontMetrics(b->font()).horizontalAdvance(b->text()) <= b->width() - 6,
                 qPrintable(b->objectName()));
    QVERIFY(autostart->geometry().right() < button->geometry().left());
    QVERIFY(button->geometry().right() < alarms->geometry().left());
    QVERIFY(alarms->geometry().right() <
            w->findChild<QWidget*>(QStringLiteral("settingsPage"))->width());
}

void TestIntegrationsWindow::eachChangeWritesItsKeyAlone_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("typed"); // a check box is clicked
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("MQTT on") << "mqttEnabledBox"
                             << "" << QByteArray("MQTT") << QByteArray("enabled")
                             << QByteArray("1");
    QTest::newRow("broker") << "mqttHostEdit"
                            << " broker.lan" << QByteArray("MQTT") << QByteArray("host")
                            << QByteArray("broker.lan");
    QTest::newRow("broker port") << "mqttPortBox"
                                 << "8883" << QByteArray("MQTT") << QByteArray("port")
                                 << QByteArray("8883");
    QTest::newRow("user") << "mqttUserEdit"
                          << "station" << QByteArray("MQTT") << QByteArray("user")
                          << QByteArray("station");
    QTest::newRow("TLS") << "mqttTlsBox"
                         << "" << QByteArray("MQTT") << QByteArray("tls") << QByteArray("1");
    QTest::newRow("CA file") << "mqttCaFileEdit"
                             << "/etc/ca.pem" << QByteArray("MQTT") << QByteArray("cafile")
                             << QByteArray("/etc/ca.pem");
    QTest::newRow("prefix") << "mqttPrefixEdit"
                            << "home/radex" << QByteArray("MQTT") << QByteArray("prefix")
                            << QByteArray("home/radex");
    QTest::newRow("no discovery") << "mqttDiscoveryEdit"
                                  << "" << QByteArray("MQTT") << QByteArray("discovery")
                                  << QByteArray("");
    QTest::newRow("metrics on") << "metricsEnabledBox"
                                << "" << QByteArray("METRICS") << QByteArray("enabled")
                                << QByteArray("1");
    QTest::newRow("metrics address")
        << "metricsAddressEdit"
        << "::1" << QByteArray("METRICS") << QByteArray("address") << QByteArray("::1");
    QTest::newRow("metrics port") << "metricsPortBox"
                                  << "9464" << QByteArray("METRICS") << QByteArray("port")
                                  << QByteArray("9464");
}

// Only the changed key is written: a default written back (the prefix made of the port, say)
// would stay fixed in the file once the default moves on.
void TestIntegrationsWindow::eachChangeWritesItsKeyAlone() {
    QFETCH(QString, control);
    QFETCH(QString, typed);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, stored);
    SettingsFolder folder;
    folder.put("[MAIN]\r\nPORT=COM3\r\n");
    BoxRecorder boxes;
    auto w = WindowRig(folder.path());
    QDialog* dialog = openDialogFromTheSettingsTab(*w);
    QVERIFY(dialog);
    auto* field = dialog->findChild<QWidget*>(control);
    QVERIFY(field);
    if (auto* box = qobject_cast<QCheckBox*>(field))
        box->click();
    else
        retype(field, typed);
    // In the file before the dialog closes.
    QCOMPARE(sectionOf(folder, section), (QMap<QByteArray, QByteArray>{{key, stored}}));
    const QByteArray other = section == "MQTT" ? "METRICS" : "MQTT";
    QVERIFY(sectionOf(folder, other).isEmpty());
    QCOMPARE(sectionOf(folder, "MAIN"), (QMap<QByteArray, QByteArray>{{"PORT", "COM3"}}));
    dialog->close();
    QVERIFY(boxes.boxes.isEmpty());
}

void TestIntegrationsWindow::passwordIsProtectedAndShownMasked() {
    SettingsFolder folder;
    folder.put("[MAIN]\r\nPORT=COM3\r\n");
    auto w = WindowRig(folder.path());
    QDialog* dialog = openDialogFromTheSettingsTab(*w);
    QVERIFY(dialog);
    auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("mqttPasswordEdit"));
    retype(password, kPassword);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QVERIFY(!password->displayText().contains(QStringLiteral("r0ker")));
    const QByteArray file = folder.bytes().value_or(QByteArray());
    QVERIFY2(file.contains("\r\npassword=HXF1:"), file.constData());
    QVERIFY2(!file.contains("r0ker"), file.constData());
    // The stored form is the password, as the programs read it.
    {
        Settings settings(folder.path());
        settings.open();
        QCOMPARE(settings.mqtt(QStringLiteral("COM3")).password, kPassword);
        settings.release();
    }
    // Opened again: the stored password, masked.
    dialog->close();
    QVERIFY(openDialogFromTheSettingsTab(*w));
    QCOMPARE(password->text(), kPassword);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QVERIFY(!password->displayText().contains(QStringLiteral("r0ker")));
    const QString log = w->findChild<LogView*>(QStringLiteral("logView"))->toPlainText();
    QVERIFY2(!log.contains(QStringLiteral("r0ker")), qPrintable(log));
    dialog->close();
}

// A protected password that cannot be turned back now (another account's key, a locked
// keyring) reads as empty: writing the other keys must not replace it with nothing.
void TestIntegrationsWindow::unreadablePasswordIsKeptUntilTyped() {
    SettingsFolder folder;
    folder.put(
        "[MAIN]\r\nPORT=COM3\r\n[MQTT]\r\npassword=HXF1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n");
    auto w = WindowRig(folder.path());
    QDialog* dialog = openDialogFromTheSettingsTab(*w);
    QVERIFY(dialog);
    auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("mqttPasswordEdit"));
    QCOMPARE(password->text(), QString());
    QCOMPARE(password->placeholderText(), QStringLiteral("stored, unreadable now"));
    retype(dialog->findChild<QLineEdit*>(QStringLiteral("mqttHostEdit")), "broker.lan");
    retype(dialog->findChild<QLineEdit*>(QStringLiteral("mqttUserEdit")), "station");
    QCOMPARE(sectionOf(folder, "MQTT").value("password"),
             QByteArray("HXF1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    retype(password, "new");
    QVERIFY(sectionOf(folder, "MQTT").value("password") != "HXF1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    Settings settings(folder.path());
    settings.open();
    QCOMPARE(settings.mqtt(QStringLiteral("COM3")).password, QStringLiteral("new"));
    settings.release();
    dialog->close();
}

// As with the window's fields: logged at once, and one box, which waits until the keyboard has
// left the fields (here: the dialog closed), so no keystroke goes into it.
void TestIntegrationsWindow::refusedWriteIsToldOnceTheFieldsAreLeft() {
    SettingsFolder folder;
    folder.put("[MAIN]\r\nPORT=COM3\r\n");
    BoxRecorder boxes;
    auto w = WindowRig(folder.path());
    QDialog* dialog = openDialogFromTheSettingsTab(*w);
    QVERIFY(dialog);
    auto* host = dialog->findChild<QLineEdit*>(QStringLiteral("mqttHostEdit"));
    {
        WithoutWriteRights readOnly(folder);
        QVERIFY(readOnly.active());
        retype(host, "broker");
        QTest::qWait(1500); // a pause in typing: the box still waits, the keyboard is in a field
        QVERIFY(boxes.boxes.isEmpty());
        const QString log = w->findChild<LogView*>(QStringLiteral("logView"))->toPlainText();
        QCOMPARE(log.count(QStringLiteral("[ERROR] Unable to write to ")), 1);
        dialog->close();
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY2(boxes.boxes[0].text.startsWith(QStringLiteral("Unable to write to ")),
                 qPrintable(boxes.boxes[0].text));
    }
    QVERIFY(!sectionOf(folder, "MQTT").contains("host"));
    // Writable again: the next keystroke stores the whole text.
    QVERIFY(openDialogFromTheSettingsTab(*w));
    host->setFocus();
    host->end(false);
    QTest::keyClicks(host, ".lan");
    QCOMPARE(sectionOf(folder, "MQTT").value("host"), QByteArray("broker.lan"));
    dialog->close();
}

// The program as it runs, with its integrations: the broker's password typed in the dialog lets
// it in; another broker's port moves it there, with its goodbye to the first; a change of the
// metrics alone starts them and leaves the MQTT connection be; MQTT switched off says goodbye.
void TestIntegrationsWindow::changesInTheDialogReconnect() {
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty())
        QSKIP("mosquitto is not installed (scripts/setup)");
    Broker guarded, open;
    QVERIFY(guarded.start(QStringLiteral("station"), kPassword));
    QVERIFY(open.start());
    Subscriber atGuarded, atOpen;
    atGuarded.start(guarded, QStringLiteral("halvex-radex/com3/status"), QStringLiteral("station"),
                    kPassword);
    atOpen.start(open, QStringLiteral("halvex-radex/com3/status"));
    QTest::qWait(300); // subscribed before the program comes
    const quint16 metricsPort = testhttp::closedPort();
    SettingsFolder folder;
    folder.put("[MAIN]\r\nPORT=COM3\r\n[MQTT]\r\nenabled=1\r\nhost=127.0.0.1\r\nport=" +
               QByteArray::number(guarded.port) + "\r\nuser=station\r\n");

    QString log;
    bool done = false;
    const auto scenario = [&](MainWindow& w) {
        auto* view = w.findChild<LogView*>(QStringLiteral("logView"));
        const auto logged = [view](const QString& part) { return view->toPlainText().count(part); };
        // No password yet: refused, told once.
        const QString at = QStringLiteral("the broker at 127.0.0.1:%1").arg(guarded.port);
        QTRY_COMPARE_WITH_TIMEOUT(logged(at + QStringLiteral(" refused the connection")), 1, 10000);
        QDialog* dialog = openDialogFromTheSettingsTab(w);
        QVERIFY(dialog);
        retype(dialog->findChild<QLineEdit*>(QStringLiteral("mqttPasswordEdit")), kPassword);
        QTRY_COMPARE_WITH_TIMEOUT(atGuarded.count("halvex-radex/com3/status online"), 1, 10000);
        QCOMPARE(logged(QStringLiteral("[INFO] MQTT: connected to the broker at 127.0.0.1:") +
                        QString::number(guarded.port)),
                 1);

        // Another broker: the first is told goodbye, the second sees the program arrive.
        retype(dialog->findChild<QSpinBox*>(QStringLiteral("mqttPortBox")),
               QString::number(open.port));
        QTRY_COMPARE_WITH_TIMEOUT(atOpen.count("halvex-radex/com3/status online"), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(atGuarded.count("halvex-radex/com3/status offline"), 1, 5000);

        // The metrics alone: served on their port, and MQTT stays connected as it was.
        auto* metricsOn = dialog->findChild<QCheckBox*>(QStringLiteral("metricsEnabledBox"));
        retype(dialog->findChild<QSpinBox*>(QStringLiteral("metricsPortBox")),
               QString::number(metricsPort));
        metricsOn->click();
        QTRY_VERIFY_WITH_TIMEOUT(metricsAt(metricsPort).startsWith("HTTP/1.1 200"), 10000);
        QTest::qWait(500);
        QCOMPARE(atOpen.lines(), QList<QByteArray>{"halvex-radex/com3/status online"});
        metricsOn->click();
        dialog->close(); // takes effect at once
        QTRY_COMPARE_WITH_TIMEOUT(metricsAt(metricsPort), QByteArray(), 5000);
        QCOMPARE(logged(QStringLiteral("[INFO] Metrics: switched off.")), 1);

        // MQTT switched off: a goodbye, and nothing more is asked of the broker.
        QVERIFY(openDialogFromTheSettingsTab(w));
        dialog->findChild<QCheckBox*>(QStringLiteral("mqttEnabledBox"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(atOpen.count("halvex-radex/com3/status offline"), 1, 5000);
        QCOMPARE(logged(QStringLiteral("[INFO] MQTT: switched off.")), 1);
        dialog->close();
        QTest::qWait(500);
        QCOMPARE(atOpen.lines().size(), 2);
        QCOMPARE(atGuarded.lines().size(), 2);
        done = true;
    };
    StartOptions options;
    options.window.settingsPath = folder.path();
    options.window.portNames = [] { return std::vector<std::string>{"COM1", "COM3"}; };
    options.whenShown = [&](MainWindow& w) {
        w.findChild<platform::Timer*>(QStringLiteral("versionCheckTimer"))->setEnabled(false);
        scenario(w);
        log = w.findChild<LogView*>(QStringLiteral("logView"))->toPlainText();
        w.findChild<QAction*>(QStringLiteral("quitAction"))->trigger();
    };
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(90000);
    QCOMPARE(runProgram(*qApp, options), 0);
    QVERIFY(done);
    QVERIFY2(!log.contains(QStringLiteral("r0ker")), qPrintable(log));
    QVERIFY(!folder.bytes().value_or(QByteArray()).contains("r0ker"));
}

QTEST_MAIN(TestIntegrationsWindow)
#include "tst_integrationswindow.moc"
